#include "receipt/print_file.h"

#include <algorithm>
#include <cstring>

#include "text/code_page.h"

namespace ermolux {

namespace {
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
// A UTF-8 character takes up to four bytes; enough are kept for the columns
// once the line is turned into Windows-1253.
constexpr std::size_t kKeptUtf8Bytes = 4 * PrintFileReader::kKeptColumns;
}  // namespace

PrintFileReader::PrintFileReader(std::string_view bytes, PrintFileFormat format)
    : bytes_(bytes), format_(format) {}

bool PrintFileReader::ReadLine(std::string_view& line) {
  line = {};
  if (AtEnd()) return false;
  const char line_end = format_.lf_line_ends ? kLineFeed : kCarriageReturn;
  const char* start = bytes_.data() + next_;
  const std::size_t left = bytes_.size() - next_;
  const auto* end = static_cast<const char*>(std::memchr(start, line_end, left));
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : left;
  next_ += length;
  if (end != nullptr) {
    ++next_;  // past the line end
    if (!format_.lf_line_ends && next_ < bytes_.size() && bytes_[next_] == kLineFeed) ++next_;
  }
  const std::string_view whole(start, length);
  if (!format_.utf8) {
    line = whole.substr(0, kKeptColumns);
    return true;
  }
  std::string_view kept = whole.substr(0, kKeptUtf8Bytes);
  if (kept.size() >= kKeptUtf8Bytes) {  // cut: drop a character split at the cut
    std::size_t first = kept.size();
    while (first > 0 && (static_cast<unsigned char>(kept[first - 1]) & 0xC0) == 0x80) --first;
    if (first > 0)
      kept = kept.substr(0, first - 1 + (static_cast<unsigned char>(kept[first - 1]) < 0x80));
  }
  converted_.clear();
  AppendUtf8AsCp1253(kept, converted_, &unconvertible_);
  if (converted_.size() > kKeptColumns) converted_.resize(kKeptColumns);
  line = converted_;
  return true;
}

}  // namespace ermolux
