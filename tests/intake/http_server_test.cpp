// The intake's server on real loopback sockets with a handler of the test's
// own: answers now and later, refusals before a body is read, and the bounds
// that keep slow, idle or greedy clients from delaying anyone else. The
// deadlines are shortened so that the waits stay short.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/http_server.h"
#include "support/raw_http_client.h"
#include "support/test_folder.h"

namespace ermolux {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A handler that answers "GET /x" with "x", refuses any request with the
// header "Refuse", answers "/later" once `ready` is set (or when due), and
// streams on "/stream": "first" at once, then what is put into `pending`
// (asked at each wake-up), "beat" when a beat is due, the end once
// `end_streams` is set.
class TestHandler : public HttpHandler {
 public:
  std::optional<HttpResponse> Screen(const HttpRequest& head, const HttpPeer&) override {
    if (head.Header("refuse") == nullptr) return std::nullopt;
    HttpResponse refusal;
    refusal.status = 401;
    refusal.content_type = "application/json";
    refusal.body = R"({"error":"unauthorized","detail":"refused"})";
    return refusal;
  }
  HttpReply Handle(HttpRequest& request, const HttpPeer&) override {
    ++handled;
    {
      std::lock_guard lock(mutex);
      bodies.push_back(request.body);
    }
    if (request.path == "/stream") {
      HttpResponse head;
      head.content_type = "text/event-stream";
      head.body = "first\n";
      return HttpReply::Stream(
          head,
          [this](bool due) -> std::optional<std::string> {
            ++asked;
            if (end_streams) return std::nullopt;
            std::lock_guard lock(mutex);
            std::string bytes;
            bytes.swap(pending);
            if (bytes.empty() && due) bytes = "beat\n";
            return bytes;
          },
          stream_every);
    }
    if (request.path == "/later") {
      return HttpReply::Later(
          [this](bool due) -> std::optional<HttpResponse> {
            if (!ready && !due) return std::nullopt;
            HttpResponse answer;
            answer.body = ready ? "ready" : "due";
            return answer;
          },
          Clock::now() + later_wait);
    }
    HttpResponse answer;
    answer.content_type = "text/plain";
    answer.body =
        request.path == "/big" ? std::string(big_answer, 'b') : request.path.substr(1) + request.body;
    return HttpReply::Now(answer);
  }
  void Answered(const HttpRequest*, const HttpPeer&, const HttpResponse& response) override {
    std::lock_guard lock(mutex);
    statuses.push_back(response.status);
  }

  std::atomic<int> handled{0};
  std::atomic<bool> ready{false};
  std::atomic<bool> end_streams{false};
  std::atomic<int> asked{0};
  std::chrono::milliseconds stream_every{10000};
  std::string pending;  // under `mutex`
  std::chrono::milliseconds later_wait{10000};
  std::size_t big_answer = 0;
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::vector<int> statuses;
};

using Socket = testing::RawHttpClient;
using testing::BodyOf;
using testing::StatusOf;

class Server : public ::testing::Test {
 protected:
  void Start(ServerLimits limits) {
    server_ = std::make_unique<HttpServer>(handler_, limits);
    std::string problem;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, problem)) << problem;
    server_->Start();
  }
  static ServerLimits Limits() {
    ServerLimits limits;
    limits.request = RequestLimits{1024, 10, 1000};
    limits.read_time = 2s;
    limits.write_time = 1s;
    limits.connections = 16;
    limits.body_budget = 2500;
    return limits;
  }
  int port() const { return server_->port(); }

  TestHandler handler_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(Server, AnswersRequestsInTurnOnOneConnectionSentAllAtOnce) {
  Start(Limits());
  Socket client(port());
  ASSERT_TRUE(client.Send(
      "GET /a HTTP/1.1\r\nHost: h\r\n\r\nPOST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n"
      "xyzGET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  std::string all;
  bool closed = false;
  while (!closed) all += client.Receive(2s, &closed);
  // Three answers in the order asked, each with its length; the last closes.
  std::vector<std::string> bodies;
  for (std::size_t at = all.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos;
       at = all.find("HTTP/1.1 200 OK\r\n", at + 1)) {
    const std::size_t head_end = all.find("\r\n\r\n", at);
    const std::size_t length_at = all.find("Content-Length: ", at);
    ASSERT_LT(length_at, head_end) << all;
    const std::size_t length = std::stoul(all.substr(length_at + 16));
    bodies.push_back(all.substr(head_end + 4, length));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"a", "bxyz", "c"})) << all;
  EXPECT_NE(all.rfind("Connection: close"), std::string::npos);
}

// A request refused by its head is never handled: a client that waits for
// "100 Continue" is answered at once and sends no body; another is answered
// once its body is in (dropped as it came), as it would not read an answer
// before. A 401 closes the connection either way.
TEST_F(Server, ARequestRefusedByItsHeadIsNeverHandled) {
  Start(Limits());
  Socket waiting(port());
  ASSERT_TRUE(
      waiting.Send("POST /a HTTP/1.1\r\nHost: h\r\nRefuse: 1\r\nExpect: 100-continue\r\nContent-Length: "
                   "900\r\n\r\n"));
  bool closed = false;
  std::string answer = waiting.Receive(2s, &closed);
  EXPECT_EQ(StatusOf(answer), 401) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closed || waiting.ClosedWithin(2s));

  Socket sending(port());
  ASSERT_TRUE(sending.Send("POST /a HTTP/1.1\r\nHost: h\r\nRefuse: 1\r\nContent-Length: 900\r\n\r\n" +
                           std::string(300, 'x')));
  EXPECT_EQ(sending.Receive(300ms), "") << "not while it sends";
  sending.Send(std::string(600, 'x'));
  answer = sending.Receive(2s);
  EXPECT_EQ(StatusOf(answer), 401) << answer;
  EXPECT_TRUE(sending.ClosedWithin(2s));
  EXPECT_EQ(handler_.handled, 0);
}

struct Hostile {
  const char* name;
  std::string bytes;
  int status;
};

TEST_F(Server, WhatOverstepsALimitIsAnsweredWithItsStatusAndNeverHandled) {
  Start(Limits());
  const std::vector<Hostile> cases = {
      {"a head over its bytes", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
       431},
      {"too many header lines",
       "GET / HTTP/1.1\r\nHost: h\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 20; ++i) lines += "X" + std::to_string(i) + ": 1\r\n";
             return lines + "\r\n";
           }(),
       431},
      {"a length over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x'), 413},
      {"a length over the limit, waiting for 100 Continue",
       "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1001\r\n\r\n", 413},
      {"chunks over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string chunks;
             for (int i = 0; i < 30; ++i) chunks += "40\r\n" + std::string(64, 'c') + "\r\n";
             return chunks + "0\r\n\r\n";
           }(),
       413},
      // Not HTTP at all: the server's own parser closes it, with 400 or nothing.
      {"not HTTP", "\x16\x03\x01\x02\x01\xfc\x03\x03\r\n\r\n", 0},
  };
  for (const Hostile& c : cases) {
    Socket client(port());
    client.Send(c.bytes);
    bool closed = false;
    std::string answer = client.Receive(3s, &closed);
    if (c.status != 0) {
      EXPECT_EQ(StatusOf(answer), c.status) << c.name << ": " << answer;
      EXPECT_NE(BodyOf(answer).find("\"error\""), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(answer.empty() || StatusOf(answer) == 400) << c.name << ": " << answer;
    }
    EXPECT_TRUE(closed || client.ClosedWithin(3s)) << c.name;
  }
  EXPECT_EQ(handler_.handled, 0);
}

TEST_F(Server, SlowClientsAreAnswered408AtTheirDeadlineAndDelayNoOne) {
  ServerLimits limits = Limits();
  limits.read_time = 1500ms;
  Start(limits);
  std::vector<std::unique_ptr<Socket>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<Socket>(port()));
    ASSERT_TRUE(slow.back()->Send("GET /slow HTTP/1.1\r\nHo"));
  }
  // A normal request meanwhile is answered, and the slow ones are still waiting.
  Socket normal(port());
  normal.Send("GET /now HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(BodyOf(normal.Receive(1000ms)), "now");
  for (auto& client : slow) {
    client->Send("s");
    EXPECT_EQ(client->Receive(1ms), "");
  }
  // At the deadline, a byte now and then notwithstanding, each is told, and closed.
  for (auto& client : slow) {
    const std::string answer = client->Receive(3s);
    EXPECT_EQ(StatusOf(answer), 408) << answer;
    EXPECT_NE(BodyOf(answer).find("request-timeout"), std::string::npos);
    EXPECT_TRUE(client->ClosedWithin(1s));
  }
  EXPECT_EQ(server_->counts().timed_out, 12u);
  EXPECT_EQ(handler_.handled, 1);
}

TEST_F(Server, AnIdleConnectionIsClosedQuietly) {
  ServerLimits limits = Limits();
  limits.read_time = 300ms;
  Start(limits);
  Socket idle(port());
  bool closed = false;
  EXPECT_EQ(idle.Receive(3s, &closed), "");
  EXPECT_TRUE(closed);
  // Also after a request on it.
  Socket once(port());
  once.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(BodyOf(once.Receive(1s)), "a");
  EXPECT_EQ(once.Receive(3s, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(Server, ANewConnectionBeyondTheCapTakesThePlaceOfTheLongestWaiting) {
  ServerLimits limits = Limits();
  limits.connections = 4;
  Start(limits);
  std::vector<std::unique_ptr<Socket>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<Socket>(port()));
    std::this_thread::sleep_for(20ms);  // an order of arrival
  }
  Socket newest(port());
  newest.Send("GET /in HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(BodyOf(newest.Receive(2s)), "in");
  EXPECT_TRUE(idle.front()->ClosedWithin(1s));
  for (std::size_t i = 1; i < idle.size(); ++i) {
    idle[i]->Send("GET /still HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(BodyOf(idle[i]->Receive(2s)), "still") << i;
  }
  EXPECT_EQ(server_->counts().evicted, 1u);
}

TEST_F(Server, WhenEveryConnectionAwaitsAnAnswerANewOneIsTurnedAway) {
  ServerLimits limits = Limits();
  limits.connections = 2;
  Start(limits);
  Socket first(port());
  Socket second(port());
  first.Send("GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
  second.Send("GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE([&] {
    for (int i = 0; i < 100 && handler_.handled < 2; ++i) std::this_thread::sleep_for(10ms);
    return handler_.handled == 2;
  }());
  Socket third(port());
  const std::string answer = third.Receive(2s);
  EXPECT_EQ(StatusOf(answer), 503) << answer;
  EXPECT_EQ(server_->counts().turned_away, 1u);
  // Woken, the waiting ones get their answers.
  handler_.ready = true;
  server_->Wake();
  EXPECT_EQ(BodyOf(first.Receive(2s)), "ready");
  EXPECT_EQ(BodyOf(second.Receive(2s)), "ready");
}

TEST_F(Server, AWaitingAnswerIsGivenWhenItIsDue) {
  handler_.later_wait = 200ms;
  Start(Limits());
  Socket client(port());
  client.Send("GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
  const auto start = Clock::now();
  EXPECT_EQ(BodyOf(client.Receive(3s)), "due");
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST_F(Server, AWaitingAnswerIsGivenWhenTheServerStops) {
  Start(Limits());  // the handler waits 10 s
  Socket client(port());
  client.Send("GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE([&] {
    for (int i = 0; i < 100 && handler_.handled < 1; ++i) std::this_thread::sleep_for(10ms);
    return handler_.handled == 1;
  }());
  server_->Stop();
  EXPECT_EQ(BodyOf(client.Receive(2s)), "due");
}

// Bodies take the budget as their bytes arrive: lengths announced and never
// sent hold nothing, and a body whose bytes do not fit is answered 503.
TEST_F(Server, BodiesTakeTheBudgetAsTheirBytesArrive) {
  Start(Limits());  // 2500 bytes of bodies at once, 1000 a body
  std::vector<std::unique_ptr<Socket>> announced;
  for (int i = 0; i < 5; ++i) {
    announced.push_back(std::make_unique<Socket>(port()));
    announced.back()->Send("POST /n HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n");
  }
  Socket small(port());
  small.Send("POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 600\r\n\r\n" + std::string(600, 's'));
  EXPECT_EQ(StatusOf(small.Receive(2s)), 200) << "announced lengths hold no allowance";

  Socket first(port());
  Socket second(port());
  Socket third(port());
  for (Socket* client : {&first, &second, &third}) {
    client->Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(900, 'b'));
    std::this_thread::sleep_for(50ms);
  }
  for (Socket* client : {&first, &second, &third}) client->Send(std::string(100, 'b'));
  EXPECT_EQ(StatusOf(first.Receive(2s)), 200);
  EXPECT_EQ(StatusOf(second.Receive(2s)), 200);
  const std::string refused = third.Receive(2s);
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("Retry-After: 1"), std::string::npos);
  EXPECT_TRUE(third.ClosedWithin(2s));
  // Their bytes went back: a body fits again.
  Socket fourth(port());
  fourth.Send("POST /d HTTP/1.1\r\nHost: h\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'd'));
  EXPECT_EQ(StatusOf(fourth.Receive(2s)), 200);
}

TEST_F(Server, AClientThatDoesNotReadItsAnswerIsClosedAtTheWriteDeadline) {
  handler_.big_answer = 32 * 1024 * 1024;
  Start(Limits());
  Socket client(port());
  const int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE([&] {
    for (int i = 0; i < 400 && server_->counts().timed_out == 0; ++i) std::this_thread::sleep_for(10ms);
    return server_->counts().timed_out == 1;
  }());
  // Others are served all the while.
  Socket other(port());
  other.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(BodyOf(other.Receive(2s)), "x");
}

// What arrives on `client` until `wanted` is among it or `limit` has passed.
std::string ReceiveUntil(Socket& client, const std::string& wanted, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = Clock::now() + limit;
  while (got.find(wanted) == std::string::npos && Clock::now() < end) got += client.Receive(50ms);
  return got;
}

TEST_F(Server, AStreamSendsItsHeadThenWhatEachWakeUpGivesAndEndsWithTheConnection) {
  Start(Limits());
  Socket client(port());
  client.Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string head = ReceiveUntil(client, "first\n", 2s);
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << "the stream ends with the connection";
  EXPECT_EQ(head.find("chunked"), std::string::npos) << "no chunks around the events";
  EXPECT_TRUE(head.ends_with("\r\n\r\nfirst\n")) << head;
  {
    std::lock_guard lock(handler_.mutex);
    handler_.pending = "one\n";
  }
  server_->Wake();
  EXPECT_EQ(ReceiveUntil(client, "one\n", 2s), "one\n");
  EXPECT_EQ(server_->counts().streams, 1u);
  // Others are served all the while, on a connection of their own.
  Socket other(port());
  other.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(BodyOf(other.Receive(2s)), "x");
  // The handler ends it: the connection closes.
  handler_.end_streams = true;
  server_->Wake();
  EXPECT_TRUE(client.ClosedWithin(2s));
  EXPECT_EQ(server_->counts().streams, 0u);
}

TEST_F(Server, AQuietStreamIsAskedForABeatOnItsTimeAndAReaderThatLeavesEndsIt) {
  handler_.stream_every = 150ms;
  Start(Limits());
  auto client = std::make_unique<Socket>(port());
  // Timed from before the request: the first bytes leave no earlier, and a
  // reader slow to take them cannot make the beat look early.
  const auto start = Clock::now();
  client->Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_NE(ReceiveUntil(*client, "first\n", 2s).find("first\n"), std::string::npos);
  EXPECT_EQ(ReceiveUntil(*client, "beat\n", 2s), "beat\n");
  EXPECT_GE(Clock::now() - start, 140ms);
  // Beyond the read time: a stream is never closed as idle.
  std::this_thread::sleep_for(Limits().read_time + 200ms);
  EXPECT_NE(ReceiveUntil(*client, "beat\n", 2s).find("beat\n"), std::string::npos);
  client.reset();
  ASSERT_TRUE([&] {
    for (int i = 0; i < 200 && server_->counts().streams != 0; ++i) std::this_thread::sleep_for(10ms);
    return server_->counts().streams == 0;
  }()) << "the reader left: its stream is closed";
  EXPECT_EQ(server_->counts().open, 0u);
}

TEST_F(Server, StreamsBeyondTheirCapAreTurnedAwayAndTheServerStopsWithStreamsOpen) {
  ServerLimits limits = Limits();
  limits.streams = 2;
  Start(limits);
  Socket first(port());
  Socket second(port());
  for (Socket* client : {&first, &second}) {
    client->Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_NE(ReceiveUntil(*client, "first\n", 2s).find("first\n"), std::string::npos);
  }
  Socket third(port());
  third.Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string refused = third.Receive(2s);
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  // A plain request is still served beside them.
  Socket other(port());
  other.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(BodyOf(other.Receive(2s)), "x");
  const auto stopping = Clock::now();
  server_->Stop();
  EXPECT_LT(Clock::now() - stopping, 1s);
  EXPECT_TRUE(first.ClosedWithin(1s));
  EXPECT_TRUE(second.ClosedWithin(1s));
}

TEST_F(Server, AStreamWhoseReaderTakesNothingIsClosedAndOthersGoOn) {
  Start(Limits());
  Socket stalled(port());
  const int small = 4096;
  ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  stalled.Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE([&] {
    for (int i = 0; i < 200 && server_->counts().streams == 0; ++i) std::this_thread::sleep_for(10ms);
    return server_->counts().streams == 1;
  }());
  // Far more than the sockets' buffers hold, given a piece at a time: once
  // they are full the rest waits, and the write deadline closes the stream.
  for (int i = 0; i < 1000 && server_->counts().streams == 1; ++i) {
    {
      std::lock_guard lock(handler_.mutex);
      handler_.pending = std::string(60 * 1024, 'e');
    }
    server_->Wake();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server_->counts().streams, 0u) << "closed, not kept growing";
  EXPECT_GE(server_->counts().timed_out, 1u);
  Socket other(port());
  other.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(BodyOf(other.Receive(2s)), "x");
}

// HTTPS: a certificate made for the test, a client of OpenSSL's own.
TEST_F(Server, ServesHttpsWithACertificateAndRefusesAKeyOfAnotherOne) {
  const std::filesystem::path dir = testing::FreshTestFolder("ermolux_server_tls");
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  const std::string other = (dir / "other.pem").string();
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
      "-days 1 -keyout ";
  ASSERT_EQ(std::system((make + key + " -out " + cert + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(
                (make + other + " -out " + (dir / "other-cert.pem").string() + " 2>/dev/null").c_str()),
            0);

  HttpServer mismatched(handler_, Limits());
  std::string problem;
  EXPECT_FALSE(mismatched.UseTls(cert, other, problem));
  EXPECT_NE(problem.find("other.pem"), std::string::npos) << problem;
  EXPECT_FALSE(mismatched.UseTls(cert, (dir / "missing.pem").string(), problem));
  EXPECT_NE(problem.find("missing.pem"), std::string::npos) << problem;

  server_ = std::make_unique<HttpServer>(handler_, Limits());
  ASSERT_TRUE(server_->UseTls(cert, key, problem)) << problem;
  ASSERT_TRUE(server_->Listen("127.0.0.1", 0, problem)) << problem;
  server_->Start();

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_EQ(SSL_CTX_load_verify_locations(context, cert.c_str(), nullptr), 1);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  Socket socket(port());
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, socket.fd());
  SSL_set_tlsext_host_name(ssl, "localhost");
  ASSERT_EQ(SSL_connect(ssl), 1);
  const std::string request =
      "POST /tls HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  ASSERT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  std::string answer;
  char buffer[4096];
  for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  SSL_free(ssl);
  SSL_CTX_free(context);
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(BodyOf(answer), "tlsok");

  // Plain HTTP to it gets no answer, only a close.
  Socket plain(port());
  plain.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  bool closed = false;
  const std::string none = plain.Receive(3s, &closed);
  EXPECT_EQ(none.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_TRUE(closed);
  std::filesystem::remove_all(dir);
}

// Whether a client limited to `version` (and, for 1.2, to `ciphers`)
// completes a handshake with the server on `port`.
bool Handshakes(int port, int version, const char* ciphers) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, version);
  SSL_CTX_set_max_proto_version(context, version);
  SSL_CTX_set_security_level(context, 0);  // let the client offer what the server must refuse
  if (ciphers != nullptr) SSL_CTX_set_cipher_list(context, ciphers);
  Socket socket(port);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, socket.fd());
  const bool done = SSL_connect(ssl) == 1;
  SSL_free(ssl);
  SSL_CTX_free(context);
  return done;
}

// TLS 1.3, and 1.2 with forward-secret AEAD suites only: neither RSA key
// exchange nor CBC, nor an older version, with a certificate that would
// allow them.
TEST_F(Server, OffersOnlyForwardSecretAeadSuites) {
  const std::filesystem::path dir = testing::FreshTestFolder("ermolux_server_suites");
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  ASSERT_EQ(std::system(
                ("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " + key +
                 " -out " + cert + " 2>/dev/null")
                    .c_str()),
            0);
  server_ = std::make_unique<HttpServer>(handler_, Limits());
  std::string problem;
  ASSERT_TRUE(server_->UseTls(cert, key, problem)) << problem;
  ASSERT_TRUE(server_->Listen("127.0.0.1", 0, problem)) << problem;
  server_->Start();
  struct Offer {
    const char* name;
    int version;
    const char* ciphers;
    bool taken;
  };
  const Offer offers[] = {
      {"TLS 1.3", TLS1_3_VERSION, nullptr, true},
      {"1.2 ECDHE with AES-GCM", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
      {"1.2 ECDHE with ChaCha20-Poly1305", TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", true},
      {"1.2 RSA key exchange with AES-GCM", TLS1_2_VERSION, "AES128-GCM-SHA256", false},
      {"1.2 RSA key exchange with CBC", TLS1_2_VERSION, "AES128-SHA", false},
      {"1.2 ECDHE with CBC", TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384", false},
      {"TLS 1.1", TLS1_1_VERSION, "ALL", false},
  };
  for (const Offer& offer : offers)
    EXPECT_EQ(Handshakes(port(), offer.version, offer.ciphers), offer.taken) << offer.name;
}

}  // namespace
}  // namespace ermolux
