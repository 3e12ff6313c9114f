/*
 * Looks up header and query values by scanning the stored request on each call; the query is cut
 * at "&" and "=" before decoding, so "a=1%262" gives "1&2" for "a".
 */
#include "intake/http_request.h"

namespace ermolux {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a "/"; the test above keeps HexValue's -1 out of this sum.
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      // A "%" without two hex digits after it is kept literally, so "5%" stays "5%".
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

// The pointer is into `headers` and holds only while that vector is unchanged.
const std::string* HttpRequest::Header(std::string_view lowercase_name) const {
  for (const auto& [name, value] : headers)
    if (name == lowercase_name) return &value;
  return nullptr;
}

std::optional<std::string> HttpRequest::QueryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    if (PercentDecoded(pair.substr(0, equals)) != name) continue;
    // The first match wins; a name without "=" yields an empty string, distinct from an absent
    // one.
    return equals == std::string_view::npos ? std::string() : PercentDecoded(pair.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace ermolux
