#include "intake/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/text_fields.h"

namespace ermolux {
namespace {

// The longest line of a chunk's size (with its extensions).
constexpr std::size_t kLongestChunkLine = 1024;

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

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
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The comma-separated elements of a header's value, trimmed, in small letters.
std::vector<std::string> ListElements(std::string_view value) {
  std::vector<std::string> elements;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view element = TrimView(value.substr(start, comma - start), kSpaceAndTab);
    if (!element.empty()) elements.push_back(AsciiLower(element));
    start = comma + 1;
  }
  return elements;
}

}  // namespace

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
    return equals == std::string_view::npos ? std::string() : PercentDecoded(pair.substr(equals + 1));
  }
  return std::nullopt;
}

RequestParser::RequestParser(RequestLimits limits) : limits_(limits) {}

void RequestParser::Reset() {
  stage_ = Stage::kHead;
  started_ = false;
  request_ = HttpRequest{};
  refusal_ = RequestRefusal{};
  line_.clear();
  lines_.clear();
  head_seen_ = 0;
  lines_seen_ = 0;
  chunk_ = Chunk::kSize;
  chunk_left_ = 0;
}

void RequestParser::Fail(int status, std::string error, std::string detail) {
  stage_ = Stage::kFailed;
  refusal_ = RequestRefusal{status, std::move(error), std::move(detail)};
  line_.clear();
  lines_.clear();
}

std::size_t RequestParser::BodyNeed() const {
  if (request_.chunked) return limits_.body_bytes;
  return request_.content_length;
}

std::size_t RequestParser::Feed(std::string_view bytes) {
  if (!bytes.empty()) started_ = true;
  switch (stage_) {
    case Stage::kHead:
      return FeedHead(bytes, false);
    case Stage::kBody:
      return FeedBody(bytes);
    case Stage::kHeadDone:
    case Stage::kComplete:
    case Stage::kFailed:
      break;
  }
  return 0;
}

// The head's lines, or a chunked body's trailer lines, up to the empty line.
// Both count against the same limits.
std::size_t RequestParser::FeedHead(std::string_view bytes, bool trailer) {
  std::size_t used = 0;
  while (used < bytes.size()) {
    const char c = bytes[used++];
    if (++head_seen_ > limits_.head_bytes) {
      Fail(431, "headers-too-large",
           "the request's header lines exceed " + std::to_string(limits_.head_bytes / 1024) + " KB");
      return used;
    }
    if (c != '\n') {
      line_ += c;
      continue;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.empty()) {
      if (trailer) {
        stage_ = Stage::kComplete;
        return used;
      }
      if (lines_.empty()) continue;  // empty lines before a request are let pass
      ParseHead();
      return used;
    }
    if (!lines_.empty() || trailer) {
      if (++lines_seen_ > limits_.header_lines) {
        Fail(431, "headers-too-large",
             "the request has more than " + std::to_string(limits_.header_lines) + " header lines");
        return used;
      }
    }
    if (!trailer) lines_.push_back(std::move(line_));
    line_.clear();
  }
  return used;
}

void RequestParser::ParseHead() {
  HttpRequest& request = request_;
  // The request line: METHOD SP TARGET SP HTTP/1.x
  const std::string& first = lines_.front();
  const std::size_t space1 = first.find(' ');
  const std::size_t space2 = space1 == std::string::npos ? space1 : first.find(' ', space1 + 1);
  if (space2 == std::string::npos || first.find(' ', space2 + 1) != std::string::npos) {
    Fail(400, "bad-request", "the request line is not METHOD TARGET HTTP/1.1");
    return;
  }
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  const std::string version = first.substr(space2 + 1);
  if (!IsToken(request.method)) {
    Fail(400, "bad-request", "the request's method is not a token");
    return;
  }
  if (request.target.empty() || (request.target.front() != '/' && request.target != "*") ||
      std::any_of(request.target.begin(), request.target.end(), [](char c) {
        return IsControl(c) || c == ' ' || static_cast<unsigned char>(c) > 0x7e;
      })) {
    Fail(400, "bad-request", "the request's target is not a path");
    return;
  }
  if (version == "HTTP/1.1") {
    request.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request.minor_version = 0;
  } else if (version.starts_with("HTTP/") && version.size() == 8 &&
             std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
             std::isdigit(static_cast<unsigned char>(version[7]))) {
    Fail(505, "version-not-supported", "only HTTP/1.0 and HTTP/1.1 are served");
    return;
  } else {
    Fail(400, "bad-request", "the request line names no HTTP version");
    return;
  }
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  for (std::size_t i = 1; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (line.front() == ' ' || line.front() == '\t') {
      Fail(400, "bad-request", "a header line is folded onto the next");
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !IsToken(std::string_view(line).substr(0, colon))) {
      Fail(400, "bad-request", "a header line is not NAME: VALUE");
      return;
    }
    const std::string_view value = TrimView(std::string_view(line).substr(colon + 1), kSpaceAndTab);
    if (std::any_of(value.begin(), value.end(), IsControl)) {
      Fail(400, "bad-request", "a header's value holds a control character");
      return;
    }
    request.headers.emplace_back(AsciiLower(std::string_view(line).substr(0, colon)),
                                 std::string(value));
  }
  lines_.clear();

  // How the body is framed: a length or chunks, never both.
  std::vector<std::string> codings;
  std::optional<std::string> length;
  request.keep_alive = request.minor_version == 1;
  bool host = false;
  for (const auto& [name, value] : request.headers) {
    if (name == "transfer-encoding") {
      for (std::string& coding : ListElements(value)) codings.push_back(std::move(coding));
    } else if (name == "content-length") {
      for (const std::string& element : ListElements(value)) {
        if (length && *length != element) {
          Fail(400, "bad-request", "the request gives two different lengths");
          return;
        }
        length = element;
      }
    } else if (name == "connection") {
      for (const std::string& option : ListElements(value)) {
        if (option == "close") request.keep_alive = false;
        if (option == "keep-alive" && request.minor_version == 0) request.keep_alive = true;
      }
    } else if (name == "expect") {
      if (AsciiLower(value) != "100-continue") {
        Fail(417, "expectation-failed", "only \"Expect: 100-continue\" is understood");
        return;
      }
      request.expect_continue = request.minor_version == 1;
    } else if (name == "host") {
      host = true;
    }
  }
  if (request.minor_version == 1 && !host) {
    Fail(400, "bad-request", "an HTTP/1.1 request must name its Host");
    return;
  }
  if (!codings.empty()) {
    if (length || request.minor_version == 0) {
      Fail(400, "bad-request", "a chunked body may not come with a length, nor in HTTP/1.0");
      return;
    }
    if (codings != std::vector<std::string>{"chunked"}) {
      Fail(501, "unsupported-transfer-encoding",
           "a body is taken whole or chunked, without other codings");
      return;
    }
    request.chunked = true;
  } else if (length) {
    const std::string& digits = *length;
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    if (digits.empty() || end != digits.data() + digits.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
      Fail(400, "bad-request", "the request's Content-Length is not a number");
      return;
    }
    if (error == std::errc::result_out_of_range || bytes > limits_.body_bytes) {
      Fail(413, "body-too-large",
           "the body is larger than " + std::to_string(limits_.body_bytes / 1024) + " KB");
      return;
    }
    request.content_length = static_cast<std::size_t>(bytes);
  }
  stage_ = Stage::kHeadDone;
}

void RequestParser::Continue() {
  if (stage_ != Stage::kHeadDone) return;
  if (request_.chunked) {
    stage_ = Stage::kBody;
    chunk_ = Chunk::kSize;
  } else if (request_.content_length > 0) {
    request_.body.reserve(request_.content_length);
    stage_ = Stage::kBody;
  } else {
    stage_ = Stage::kComplete;
  }
}

std::size_t RequestParser::FeedBody(std::string_view bytes) {
  std::string& body = request_.body;
  if (!request_.chunked) {
    const std::size_t take = std::min(bytes.size(), request_.content_length - body.size());
    body.append(bytes.substr(0, take));
    if (body.size() == request_.content_length) stage_ = Stage::kComplete;
    return take;
  }
  std::size_t used = 0;
  while (used < bytes.size() && stage_ == Stage::kBody) {
    switch (chunk_) {
      case Chunk::kSize: {
        const char c = bytes[used++];
        if (c != '\n') {
          line_ += c;
          if (line_.size() > kLongestChunkLine) {
            Fail(400, "bad-request", "a chunk's size line is too long");
            return used;
          }
          break;
        }
        std::size_t digits = 0;
        std::uint64_t size = 0;
        while (digits < line_.size() && HexValue(line_[digits]) >= 0) {
          if (digits >= 15) {
            Fail(413, "body-too-large",
                 "the body is larger than " + std::to_string(limits_.body_bytes / 1024) + " KB");
            return used;
          }
          size = size * 16 + static_cast<std::uint64_t>(HexValue(line_[digits++]));
        }
        const std::string_view rest = TrimView(std::string_view(line_).substr(digits), kSpaceAndTab);
        if (digits == 0 || !(rest.empty() || rest == "\r" || rest.front() == ';')) {
          Fail(400, "bad-request", "a chunk's size is not a hexadecimal number");
          return used;
        }
        line_.clear();
        if (size > limits_.body_bytes - body.size()) {
          Fail(413, "body-too-large",
               "the body is larger than " + std::to_string(limits_.body_bytes / 1024) + " KB");
          return used;
        }
        if (size == 0) {
          chunk_ = Chunk::kTrailer;
        } else {
          chunk_left_ = size;
          chunk_ = Chunk::kData;
          // Grown by doubling up to the limit, never past it: into a fresh
          // string, since reserve() on a string that has grown may double
          // its capacity past what it is asked for.
          const std::size_t needed = body.size() + size;
          if (needed > body.capacity()) {
            std::string grown;
            grown.reserve(std::min(std::max(needed, body.capacity() * 2), limits_.body_bytes));
            grown.append(body);
            body.swap(grown);
          }
        }
        break;
      }
      case Chunk::kData: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, bytes.size() - used));
        body.append(bytes.substr(used, take));
        used += take;
        chunk_left_ -= take;
        if (chunk_left_ == 0) chunk_ = Chunk::kDataEnd;
        break;
      }
      case Chunk::kDataEnd: {
        const char c = bytes[used++];
        if (c == '\r' && line_.empty()) {
          line_ = "\r";
        } else if (c == '\n') {
          line_.clear();
          chunk_ = Chunk::kSize;
        } else {
          Fail(400, "bad-request", "a chunk's data is longer than its size says");
          return used;
        }
        break;
      }
      case Chunk::kTrailer:
        used += FeedHead(bytes.substr(used), true);
        break;
    }
  }
  return used;
}

const char* StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Content";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
  }
  return "Unknown";
}

}  // namespace ermolux
