// An HTTP/1.x request as the intake's handlers see it, and the limits the
// server reads it under: the head (request line and header lines) at most
// `head_bytes` and `header_lines`, the body at most `body_bytes` whatever
// its transfer encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ermolux {

struct RequestLimits {
  std::size_t head_bytes = std::size_t{16} * 1024;
  std::size_t header_lines = 100;
  std::size_t body_bytes = std::size_t{1024} * 1024;
};

struct HttpRequest {
  std::string method;  // as sent ("GET", "POST", ...)
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?"
  std::string query;   // after "?", undecoded
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names in small letters
  std::string body;
  bool head = false;  // a HEAD request, handled as a GET whose body is not sent

  // The value of the first header named `lowercase_name`; null when none.
  const std::string* Header(std::string_view lowercase_name) const;
  // The value of `name` in the query, %-decoded ("+" as a blank); nothing
  // when absent.
  std::optional<std::string> QueryValue(std::string_view name) const;
};

}  // namespace ermolux
