// The intake's request reader: what it takes, what it refuses and with which
// status, and that its limits hold however the bytes arrive.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "intake/http_request.h"

namespace ermolux {
namespace {

// Feeds `bytes` in pieces of `piece` bytes as a socket might give them,
// reading the body whenever the head is whole; the bytes left over.
std::string FeedAll(RequestParser& parser, const std::string& bytes, std::size_t piece) {
  std::string pending;
  std::size_t at = 0;
  for (;;) {
    if (parser.stage() == RequestParser::Stage::kHeadDone) parser.Continue();
    if (parser.stage() == RequestParser::Stage::kComplete ||
        parser.stage() == RequestParser::Stage::kFailed)
      break;
    if (pending.empty()) {
      if (at >= bytes.size()) break;
      pending = bytes.substr(at, piece);
      at += piece;
    }
    pending.erase(0, parser.Feed(pending));
  }
  return pending + bytes.substr(std::min(at, bytes.size()));
}

const RequestLimits kSmall{256, 4, 64};

struct Taken {
  const char* name;
  std::string bytes;
  std::string method;
  std::string path;
  std::string body;
  bool keep_alive;
};

TEST(RequestParser, TakesRequestsWhateverPiecesTheyArriveIn) {
  const std::vector<Taken> cases = {
      {"a GET", "GET /status HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/status", "", true},
      {"a query", "GET /jobs?since=2026-01-01T00%3A00%3A00Z&limit=5 HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
       "/jobs", "", true},
      {"a body by length", "POST /jobs HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", "POST",
       "/jobs", "hello", true},
      {"a chunked body with extensions and a trailer",
       "POST /jobs HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
       "chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nT: v\r\n\r\n",
       "POST", "/jobs", "hello!", true},
      {"bare line feeds", "POST /jobs HTTP/1.1\nHost: a\nTransfer-Encoding: Chunked\n\n2\nok\n0\n\n",
       "POST", "/jobs", "ok", true},
      {"empty lines before it", "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/", "", true},
      {"closing", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "GET", "/", "", false},
      {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", "GET", "/", "", false},
      {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/", "", true},
      {"exactly the limits",
       "POST /j HTTP/1.1\r\nHost: a\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'x'), "POST", "/j",
       std::string(64, 'x'), true},
  };
  for (const Taken& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      RequestParser parser(kSmall);
      const std::string rest = FeedAll(parser, c.bytes, piece);
      ASSERT_EQ(parser.stage(), RequestParser::Stage::kComplete)
          << c.name << " in pieces of " << piece << ": " << parser.refusal().detail;
      EXPECT_EQ(rest, "") << c.name;
      EXPECT_EQ(parser.request().method, c.method) << c.name;
      EXPECT_EQ(parser.request().path, c.path) << c.name;
      EXPECT_EQ(parser.request().body, c.body) << c.name << " in pieces of " << piece;
      EXPECT_EQ(parser.request().keep_alive, c.keep_alive) << c.name;
    }
  }
}

TEST(RequestParser, HeadersAreFoundByTheirNameInSmallLettersAndTheQueryDecoded) {
  RequestParser parser(kSmall);
  FeedAll(
      parser,
      "GET /jobs?since=2026-01-01T00%3A00%3A00Z&a=b+c&empty HTTP/1.1\r\nHOST: a\r\nX-Id:  7 \r\n\r\n",
      100);
  ASSERT_EQ(parser.stage(), RequestParser::Stage::kComplete);
  const HttpRequest& request = parser.request();
  ASSERT_NE(request.Header("x-id"), nullptr);
  EXPECT_EQ(*request.Header("x-id"), "7");
  EXPECT_EQ(request.Header("missing"), nullptr);
  EXPECT_EQ(request.QueryValue("since"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(request.QueryValue("a"), "b c");
  EXPECT_EQ(request.QueryValue("empty"), "");
  EXPECT_EQ(request.QueryValue("none"), std::nullopt);
}

struct Refused {
  const char* name;
  std::string bytes;
  int status;
  std::string error;
};

TEST(RequestParser, RefusesWhatTheLimitsOrTheGrammarDoNotAllow) {
  const std::string head = "POST /jobs HTTP/1.1\r\nHost: a\r\n";
  const std::vector<Refused> cases = {
      {"head over its bytes", "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(300, 'a') + "\r\n\r\n",
       431, "headers-too-large"},
      {"one line too many", "GET / HTTP/1.1\r\nHost: a\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431,
       "headers-too-large"},
      {"a head that never ends", "GET / HTTP/1.1\r\n" + std::string(1000, 'a'), 431,
       "headers-too-large"},
      {"a length over the limit", head + "Content-Length: 65\r\n\r\n", 413, "body-too-large"},
      {"a length beyond any number", head + "Content-Length: 99999999999999999999999\r\n\r\n", 413,
       "body-too-large"},
      {"chunks over the limit",
       head + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'x') +
           "\r\n1\r\nx\r\n0\r\n\r\n",
       413, "body-too-large"},
      {"one chunk over the limit", head + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", 413,
       "body-too-large"},
      {"a chunk size beyond any number",
       head + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\n", 413, "body-too-large"},
      {"trailers over the line limit",
       head + "Transfer-Encoding: chunked\r\n\r\n0\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", 431,
       "headers-too-large"},
      {"a chunk longer than its size", head + "Transfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n",
       400, "bad-request"},
      {"a chunk size that is no number", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
       "bad-request"},
      {"chunks and a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400,
       "bad-request"},
      {"two lengths", head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400, "bad-request"},
      {"a length that is no number", head + "Content-Length: 3x\r\n\r\n", 400, "bad-request"},
      {"another coding", head + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501,
       "unsupported-transfer-encoding"},
      {"chunks in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       "bad-request"},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, "bad-request"},
      {"a folded header", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400, "bad-request"},
      {"a blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400, "bad-request"},
      {"a control character", std::string("GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n"), 400, "bad-request"},
      {"no version", "GET /\r\n\r\n", 400, "bad-request"},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505, "version-not-supported"},
      {"a target that is no path", "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", 400, "bad-request"},
      {"another expectation", "GET / HTTP/1.1\r\nHost: a\r\nExpect: 200-ok\r\n\r\n", 417,
       "expectation-failed"},
  };
  for (const Refused& c : cases) {
    RequestParser parser(kSmall);
    FeedAll(parser, c.bytes, 5);
    ASSERT_EQ(parser.stage(), RequestParser::Stage::kFailed) << c.name;
    EXPECT_EQ(parser.refusal().status, c.status) << c.name;
    EXPECT_EQ(parser.refusal().error, c.error) << c.name;
    EXPECT_FALSE(parser.refusal().detail.empty()) << c.name;
    // What was kept stays within the limits.
    EXPECT_LE(parser.request().body.capacity(), std::max<std::size_t>(kSmall.body_bytes, 15)) << c.name;
  }
}

// A chunked body grows as its chunks come, and its memory never past the
// limit (a string that has grown may double its capacity when asked for more).
TEST(RequestParser, AChunkedBodysMemoryStaysWithinTheLimit) {
  for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{
           {5, 224, 5, 22}, {1, 1, 1, 61}, {64}, {63, 1}, {20, 20, 20, 4}}) {
    std::string bytes = "POST /jobs HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::size_t total = 0;
    for (std::size_t size : sizes) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%zx", size);
      bytes += std::string(hex) + "\r\n" + std::string(size, 'c') + "\r\n";
      total += size;
    }
    bytes += "0\r\n\r\n";
    RequestParser parser(RequestLimits{1024, 10, 256});
    FeedAll(parser, bytes, 3);
    ASSERT_EQ(parser.stage(), RequestParser::Stage::kComplete) << total;
    EXPECT_EQ(parser.request().body, std::string(total, 'c'));
    EXPECT_LE(parser.request().body.capacity(), 256u) << total;
  }
}

TEST(RequestParser, StopsAtTheHeadSoThatTheBodyMayBeRefusedUnread) {
  RequestParser parser(kSmall);
  const std::string bytes =
      "POST /jobs HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n0123456789";
  const std::size_t used = parser.Feed(bytes);
  EXPECT_EQ(parser.stage(), RequestParser::Stage::kHeadDone);
  EXPECT_EQ(bytes.substr(used), "0123456789");
  EXPECT_EQ(parser.BodyNeed(), 10u);
  EXPECT_TRUE(parser.request().expect_continue);
  EXPECT_EQ(parser.Feed("more"), 0u);  // nothing more until Continue()
  parser.Continue();
  EXPECT_EQ(parser.Feed(bytes.substr(used)), 10u);
  EXPECT_EQ(parser.stage(), RequestParser::Stage::kComplete);
}

TEST(RequestParser, LeavesTheNextRequestOfTheConnectionAndStartsAfreshAfterReset) {
  RequestParser parser(kSmall);
  const std::string two =
      "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nokGET /b HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string rest = FeedAll(parser, two, two.size());
  ASSERT_EQ(parser.stage(), RequestParser::Stage::kComplete);
  EXPECT_EQ(parser.request().body, "ok");
  EXPECT_EQ(rest, "GET /b HTTP/1.1\r\nHost: a\r\n\r\n");
  parser.Reset();
  EXPECT_FALSE(parser.Started());
  FeedAll(parser, rest, rest.size());
  ASSERT_EQ(parser.stage(), RequestParser::Stage::kComplete);
  EXPECT_EQ(parser.request().path, "/b");
  EXPECT_EQ(parser.request().body, "");
}

TEST(StatusText, NamesEveryStatusTheIntakeAnswers) {
  for (int status :
       {100, 200, 202, 204, 400, 401, 403, 404, 405, 408, 409, 413, 417, 422, 431, 500, 501, 503, 505})
    EXPECT_STRNE(StatusText(status), "Unknown") << status;
  EXPECT_STREQ(StatusText(299), "Unknown");
}

}  // namespace
}  // namespace ermolux
