// The HTTP intake of the built program under hostile traffic, on loopback,
// with a token required: each row is what a careless or hostile client does,
// what it was answered, how many receipts reached the register meanwhile, and
// the program's peak memory while it happened (the kernel's high-water mark,
// started afresh for each row). Whatever arrives, the program stays under
// 64 MB, prints nothing it should not and everything it should.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_station.h"
#include "ledger/ledger.h"
#include "support/raw_http_client.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ermolux::testing::RawHttpClient;
using ermolux::testing::StatusOf;

constexpr const char* kToken = "till-7f3a";
constexpr long kMemoryBoundKb = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the shadow memory and the quarantine of freed
// blocks dwarf what the program holds: the figures are printed, not bounded.
constexpr bool kMemoryBounded = false;
#else
constexpr bool kMemoryBounded = true;
#endif
// Slow clients opened beside a normal post, each sending a byte a second.
constexpr int kSlowClients = 200;

// Two sales and a cash payment of its own ("KX350T1").
const std::string kOtherReceipt = Sale("1.50") + Sale("2.00") + " to    1       3.50\r\n";

class HostileTraffic : public HttpStation {
 public:
  // What the rows of the table do with the station.
  using HttpStation::Client;
  using HttpStation::http_port_;
  using HttpStation::Post;
  using HttpStation::ResetPeakMemory;
  using HttpStation::StartStation;
  using HttpStation::Stderr;
  using HttpStation::StopStation;
  using HttpStation::work;

 protected:
  HostileTraffic() : HttpStation("ermolux_http_hostile") {}

 public:
  // Receipts that reached the register: its payment commands ("KX...T1").
  int Receipts() const {
    const std::regex payment("KX[0-9]+T1");
    int count = 0;
    for (const std::string& command : StationOnSimulator::Sent())
      if (std::regex_match(command, payment)) ++count;
    return count;
  }

  // The head of a request with the token (unless `token` is false).
  static std::string Head(const std::string& request_line, bool token = true) {
    return request_line + "\r\nHost: 127.0.0.1\r\n" +
           (token ? std::string("Authorization: Bearer ") + kToken + "\r\n" : "");
  }
  httplib::Headers Bearer() const { return {{"Authorization", std::string("Bearer ") + kToken}}; }

  // How long a normal client's GET /health takes now, in milliseconds (-1: no answer).
  double NormalAnswerMs() {
    const auto start = std::chrono::steady_clock::now();
    httplib::Client client("127.0.0.1", http_port_);
    client.set_read_timeout(std::chrono::seconds(10));
    const auto answer = client.Get("/health", Bearer());
    if (!answer || answer->status != 200) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  double baseline_ms = 0;  // the normal client's time without an attack, in this run
  double beside_ms = 0;    // the same beside the latest row's attack (0: not measured)

  // A raw request whose status is all that is looked at.
  std::string RawStatus(const std::string& bytes) {
    RawHttpClient client(http_port_);
    client.Send(bytes);  // the intake may close before the last byte: the answer is read all the same
    return std::to_string(StatusOf(client.Receive(10s)));
  }
};

struct Row {
  const char* name;
  std::function<std::string(HostileTraffic&)> act;  // what the client saw
  std::string seen;
  int receipts;  // receipts printed while it happened
};

TEST_F(HostileTraffic, EachRowIsAnsweredPrintsOnlyWhatItShouldAndStaysUnder64MB) {
  WriteFile(work() / "http.ini", "token_sha256 = " + Sha256Hex(kToken) + "\n");
  StartSimulator();
  StartStation();

  const std::vector<Row> rows = {
      {"a 2 MB chunked body",
       [](HostileTraffic& t) {
         std::string chunks;
         for (int i = 0; i < 32; ++i) chunks += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
         return t.RawStatus(Head("POST /jobs HTTP/1.1") +
                            "Idempotency-Key: big-1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
                            "0\r\n\r\n");
       },
       "413", 0},
      {"1 MB of headers with the token",
       [](HostileTraffic& t) {
         std::string lines;
         for (int i = 0; i < 1024; ++i)
           lines += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
         return t.RawStatus(Head("POST /jobs HTTP/1.1") + lines + "\r\n");
       },
       "431", 0},
      {"1 MB of headers without a token",
       [](HostileTraffic& t) {
         std::string lines;
         for (int i = 0; i < 1024; ++i)
           lines += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
         return t.RawStatus(Head("GET /status HTTP/1.1", false) + lines + "\r\n");
       },
       "431", 0},
      {"200 slow connections while a normal post is made",
       [](HostileTraffic& t) {
         std::vector<std::unique_ptr<RawHttpClient>> slow;
         for (int i = 0; i < kSlowClients; ++i) {
           slow.push_back(std::make_unique<RawHttpClient>(t.http_port_));
           slow.back()->Send("P");
         }
         std::atomic<bool> done{false};
         std::thread trickle([&] {
           while (!done) {
             for (auto& client : slow) client->Send("O");
             for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
           }
         });
         std::this_thread::sleep_for(1500ms);
         const auto start = std::chrono::steady_clock::now();
         auto answer = t.Post("slow-side-1", kReceipt, t.Bearer());
         const double ms =
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
         done = true;
         trickle.join();
         std::printf("    the normal post beside %d slow connections was answered in %.1f ms\n",
                     kSlowClients, ms);
         if (!answer) return std::string("no answer");
         return std::to_string(answer->status) + " " + Json::parse(answer->body).value("outcome", "");
       },
       "200 printed", 1},
      {"a reused key with another body",
       [](HostileTraffic& t) {
         auto first = t.Post("reuse-1", kReceipt, t.Bearer());
         auto second = t.Post("reuse-1", kOtherReceipt, t.Bearer());
         if (!first || !second) return std::string("no answer");
         const Json conflict = Json::parse(second->body);
         const bool names_first = conflict.value("id", "") == "reuse-1" &&
                                  conflict.value("sha256", "") == Sha256Hex(kReceipt);
         return std::to_string(first->status) + " then " + std::to_string(second->status) +
                (names_first ? " naming the first" : " without the first");
       },
       "200 then 409 naming the first", 1},
      {"a JSON body",
       [](HostileTraffic& t) {
         auto answer = t.Post("json-1", R"({"items":[{"name":"coffee","price":1.5}],"payment":"cash"})",
                              t.Bearer());
         if (!answer) return std::string("no answer");
         return std::to_string(answer->status) + " " + Json::parse(answer->body).value("error", "");
       },
       "422 no-command", 0},
      {"a field the register would take as keys",
       [](HostileTraffic& t) {
         auto answer =
             t.Post("keys-1", Sale("1.00") + " dis  1a5b\r\n" + " to    1       1.00\r\n", t.Bearer());
         if (!answer) return std::string("no answer");
         const Json body = Json::parse(answer->body);
         const Json& reason = body["reasons"][0];
         return std::to_string(answer->status) + " line " + std::to_string(reason.value("line", 0)) +
                " column " + std::to_string(reason.value("column", 0));
       },
       "422 line 2 column 7", 0},
      {"a wrong method",
       [](HostileTraffic& t) {
         auto answer = t.Client().Delete("/jobs", t.Bearer());
         if (!answer) return std::string("no answer");
         return std::to_string(answer->status) + " Allow: " + answer->get_header_value("Allow");
       },
       "405 Allow: GET, POST, OPTIONS", 0},
      {"pipelined GETs with the token, their answers never read",
       [](HostileTraffic& t) {
         RawHttpClient greedy(t.http_port_);
         const int small = 4096;
         ::setsockopt(greedy.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
         std::string burst;
         for (int i = 0; i < 64; ++i) burst += Head("GET /openapi.json HTTP/1.1") + "\r\n";
         std::atomic<bool> done{false};
         std::thread flood([&] {
           while (!done && greedy.Send(burst)) std::this_thread::sleep_for(1ms);
         });
         std::this_thread::sleep_for(1500ms);
         t.beside_ms = t.NormalAnswerMs();
         done = true;
         flood.join();
         return std::string(t.beside_ms >= 0 ? "others answered" : "others unanswered");
       },
       "others answered", 0},
      {"pipelined GETs without the token",
       [](HostileTraffic& t) {
         RawHttpClient greedy(t.http_port_);
         std::string burst;
         for (int i = 0; i < 64; ++i) burst += Head("GET /status HTTP/1.1", false) + "\r\n";
         greedy.Send(burst);
         bool closed = false;
         std::string answers;
         const auto end = std::chrono::steady_clock::now() + 3s;
         while (!closed && std::chrono::steady_clock::now() < end)
           answers += greedy.Receive(200ms, &closed);
         t.beside_ms = t.NormalAnswerMs();
         int refusals = 0;
         for (std::size_t at = answers.find(" 401 "); at != std::string::npos;
              at = answers.find(" 401 ", at + 1))
           ++refusals;
         return std::to_string(refusals) + " x 401" + (closed ? ", closed" : ", kept open");
       },
       "1 x 401, closed", 0},
      {"17 bodies of 1 MB announced, never sent",
       [](HostileTraffic& t) {
         std::vector<std::unique_ptr<RawHttpClient>> holders;
         for (int i = 0; i < 17; ++i) {
           holders.push_back(std::make_unique<RawHttpClient>(t.http_port_));
           holders.back()->Send(Head("POST /jobs HTTP/1.1") + "Idempotency-Key: hold-" +
                                std::to_string(i) + "\r\nContent-Length: 1048576\r\n\r\n");
         }
         std::this_thread::sleep_for(300ms);
         const auto start = std::chrono::steady_clock::now();
         auto answer = t.Post("beside-holders-1", kReceipt, t.Bearer());
         t.beside_ms =
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
         if (!answer) return std::string("no answer");
         return std::to_string(answer->status) + " " + Json::parse(answer->body).value("outcome", "");
       },
       "200 printed", 1},
      {"a request for another site, without an origin",
       [](HostileTraffic& t) {
         return t.RawStatus(Head("GET /events HTTP/1.1") +
                            "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n\r\n");
       },
       "403", 0},
      {"HEAD, OPTIONS *",
       [](HostileTraffic& t) {
         RawHttpClient head(t.http_port_);
         head.Send(Head("HEAD /health HTTP/1.1") + "Connection: close\r\n\r\n");
         const std::string headed = head.Receive(5s);
         const bool bodiless = headed.ends_with("\r\n\r\n");
         return std::to_string(StatusOf(headed)) + (bodiless ? " without a body, " : " with a body, ") +
                t.RawStatus("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
       },
       "200 without a body, 204", 0},
      {"HTTP/1.0 keep-alive",
       [](HostileTraffic& t) {
         RawHttpClient client(t.http_port_);
         client.Send("GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     std::string(kToken) + "\r\nConnection: keep-alive\r\n\r\n");
         const std::string answer = client.Receive(5s);
         return std::to_string(StatusOf(answer)) +
                (answer.find("Connection: Keep-Alive") != std::string::npos ||
                         answer.find("Connection: keep-alive") != std::string::npos
                     ? " keep-alive"
                     : " no keep-alive");
       },
       "200 keep-alive", 0},
      {"an empty Content-Length, two Host headers",
       [](HostileTraffic& t) {
         return t.RawStatus(Head("POST /jobs HTTP/1.1") +
                            "Idempotency-Key: e-1\r\nContent-Length: \r\n\r\n") +
                " " + t.RawStatus(Head("GET /health HTTP/1.1") + "Host: elsewhere.example\r\n\r\n");
       },
       "400 400", 0},
      {"an unreadable http.ini",
       [](HostileTraffic& t) {
         const int old_port = t.http_port_;
         t.StopStation();
         fs::remove(t.work() / "http.ini");
         fs::create_directory(t.work() / "http.ini");
         t.StartStation(true, /*intake_on=*/false);
         t.ResetPeakMemory();
         RawHttpClient client(old_port);
         auto answer = t.Post("after-1", kReceipt);  // nowhere to go
         const bool logged =
             t.Stderr().find("http intake off: cannot read http.ini") != std::string::npos;
         return std::string(client.connected() || answer ? "served" : "nothing listens") +
                (logged ? ", logged" : ", not logged");
       },
       "nothing listens, logged", 0},
  };

  baseline_ms = NormalAnswerMs();
  std::printf("  a normal client's GET /health without an attack: %.1f ms\n", baseline_ms);
  std::printf("  %-56s %-32s %8s %8s %12s\n", "hostile traffic", "answered", "receipts", "peak MB",
              "normal (ms)");
  for (const Row& row : rows) {
    const int receipts_before = Receipts();
    ResetPeakMemory();
    beside_ms = 0;
    const std::string seen = row.act(*this);
    const int receipts = Receipts() - receipts_before;
    const long peak = PeakMemoryKb();
    char normal[32] = "-";
    if (beside_ms != 0) std::snprintf(normal, sizeof normal, "%.1f", beside_ms);
    std::printf("  %-56s %-32s %8d %8.1f %12s\n", row.name, seen.c_str(), receipts, peak / 1024.0,
                normal);
    EXPECT_EQ(seen, row.seen) << row.name;
    EXPECT_EQ(receipts, row.receipts) << row.name;
    EXPECT_GT(peak, 0) << row.name;
    if (kMemoryBounded) {
      EXPECT_LT(peak, kMemoryBoundKb) << row.name;
    }
    EXPECT_TRUE(WaitFor([&] { return JobFolderEmpty(); }, 5s)) << row.name;
  }
  // Nothing refused ever reached the job folder's journal.
  const std::string journal = ReadFile(work() / "intake.log");
  for (const char* id : {"big-1", "json-1", "keys-1"})
    EXPECT_EQ(journal.find(id), std::string::npos) << id;
  EXPECT_EQ(StopStation(), 128 + SIGTERM);
}

}  // namespace
}  // namespace ermolux::e2e
