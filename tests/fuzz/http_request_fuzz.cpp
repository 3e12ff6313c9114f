// libFuzzer target: any bytes as what a client sends the HTTP intake, read
// whole and in pieces whose sizes the input's first byte chooses. Properties:
// the reader never keeps more than its limits, refuses only with a status it
// names, and ends the same however the bytes were split.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "intake/http_request.h"

using ermolux::RequestParser;
using ermolux::fuzz::Require;

namespace {

// Small limits, so that the fuzzer reaches them.
constexpr ermolux::RequestLimits kLimits{512, 8, 256};

struct Outcome {
  RequestParser::Stage stage;
  int status = 0;
  std::string method, target, body;
  std::size_t used = 0;  // bytes taken up to the end of the first request
};

Outcome Read(std::string_view bytes, std::size_t piece) {
  RequestParser parser(kLimits);
  Outcome outcome;
  std::size_t at = 0;
  std::string_view pending;
  for (;;) {
    if (parser.stage() == RequestParser::Stage::kHeadDone) parser.Continue();
    if (parser.stage() == RequestParser::Stage::kComplete ||
        parser.stage() == RequestParser::Stage::kFailed)
      break;
    if (pending.empty()) {
      if (at >= bytes.size()) break;
      pending = bytes.substr(at, piece);
      at += pending.size();
    }
    const std::size_t used = parser.Feed(pending);
    Require(used <= pending.size(), "the reader takes no more than it is given");
    outcome.used += used;
    pending.remove_prefix(used);
    Require(parser.request().body.size() <= kLimits.body_bytes, "the body stays within its limit");
    Require(parser.request().body.capacity() <= kLimits.body_bytes + 32,
            "the body's memory stays within its limit");
  }
  outcome.stage = parser.stage();
  if (outcome.stage == RequestParser::Stage::kFailed) {
    outcome.status = parser.refusal().status;
    Require(!parser.refusal().error.empty() && !parser.refusal().detail.empty(), "a refusal says why");
    Require(std::string_view(ermolux::StatusText(outcome.status)) != "Unknown",
            "a refusal's status is named");
  }
  outcome.method = parser.request().method;
  outcome.target = parser.request().target;
  outcome.body = parser.request().body;
  if (outcome.stage == RequestParser::Stage::kComplete) {
    Require(parser.request().headers.size() <= kLimits.header_lines, "no more headers than the limit");
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Read(bytes, bytes.size() + 1);
  const Outcome pieces = Read(bytes, piece);
  Require(whole.stage == pieces.stage, "the same end however the bytes are split");
  Require(whole.status == pieces.status, "the same refusal however the bytes are split");
  Require(whole.method == pieces.method && whole.target == pieces.target && whole.body == pieces.body,
          "the same request however the bytes are split");
  if (whole.stage == RequestParser::Stage::kComplete)
    Require(whole.used == pieces.used, "the next request begins at the same byte");
  return 0;
}
