/*
 * Appends one timestamped line to the trace file for each event of the exchange. Sent, Received
 * and Note each compose a line and hand it to Append, which does the writing. The decoded Greek is
 * added beside the raw bytes only when a text holds register codes. When the file could not be
 * opened the descriptor stays -1 and Append drops the lines.
 */
#include "link/exchange_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include "common/log.h"
#include "common/text_fields.h"
#include "text/code_page.h"
#include "text/greek_vorav.h"

namespace ermolux {
namespace {

// The Greek letter (UTF-8) of each register code of 128 and above, and of
// 102 ("f", the register's Σ); empty for other codes.
const std::array<std::string, 256>& GreekOfCode() {
  // Built once, on the first call, and shared by later calls.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> built{};
    // Where several rows share a code, the first row's letter is kept.
    for (const auto& row : RegisterCharTable)
      if ((row.code >= 128 || row.code == 'f') && built[row.code].empty()) built[row.code] = row.letter;
    return built;
  }();
  return table;
}

// A plain "f" also counts, since the register uses that code for a Greek letter.
bool HasRegisterText(std::string_view bytes) {
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 128 || byte == 'f') return true;
  }
  return false;
}

std::string Timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // Nanoseconds are cut, not rounded, to milliseconds: 987654321 gives ".987".
  std::snprintf(text + length, sizeof text - length, ".%03ld", now.tv_nsec / 1000000);
  return text;
}

}  // namespace

std::string TraceBytes(std::string_view bytes) { return EscapeBytes(bytes); }

std::string RegisterTextToGreek(std::string_view bytes) {
  const auto& greek = GreekOfCode();
  std::string out;
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    // The table is asked first, so "f" becomes its Greek letter before the Windows-1253 conversion
    // could keep it as Latin.
    if (!greek[byte].empty()) {
      out += greek[byte];
    } else if (byte < 32 || byte == 127) {
      // Control bytes become blanks, so a carriage return inside an answer cannot break the trace
      // line.
      out += ' ';
    } else {
      out += Cp1253ToUtf8(std::string(1, ch));
    }
  }
  return out;
}

ExchangeTrace::ExchangeTrace(const std::string& path) {
  do {
    // O_APPEND puts each write at the file's current end, so earlier traces are kept; O_NOCTTY
    // stops a terminal given as the path from becoming the controlling one.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0)
    LogEvent("trace " + path + " cannot be opened: " + std::strerror(errno), LogPriority::Warning);
}

ExchangeTrace::~ExchangeTrace() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ExchangeTrace> ExchangeTrace::FromEnvironment() {
  const char* path = std::getenv("ERMOLUX_TRACE");
  if (path == nullptr || *path == '\0') return nullptr;
  return std::make_unique<ExchangeTrace>(path);
}

void ExchangeTrace::Sent(std::string_view bytes) {
  std::string line = Timestamp() + " > " + TraceBytes(bytes);
  // Only the decoded text loses its line end; the escaped bytes still show it.
  std::string_view text = bytes;  // the command without its line end
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (HasRegisterText(text)) line += "   [" + RegisterTextToGreek(text) + "]";
  Append(line);
}

void ExchangeTrace::Received(std::string_view bytes, std::chrono::microseconds took) {
  char elapsed[32];
  // 1500 microseconds are shown as "1.5 ms".
  std::snprintf(elapsed, sizeof elapsed, "%.1f ms", static_cast<double>(took.count()) / 1000.0);
  std::string line =
      Timestamp() + " < " + (bytes.empty() ? std::string("(nothing)") : TraceBytes(bytes));
  line += "   (";
  line += elapsed;
  line += ")";
  if (HasRegisterText(bytes)) line += "   [" + RegisterTextToGreek(bytes) + "]";
  Append(line);
}

void ExchangeTrace::Note(std::string_view text) { Append(Timestamp() + " # " + std::string(text)); }

void ExchangeTrace::Append(const std::string& line) {
  if (fd_ < 0) return;
  // The newline joins the line before writing, so both normally go out in one write.
  const std::string whole = line + "\n";
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t wrote = ::write(fd_, whole.data() + done, whole.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the line without telling the caller, so the exchange
    // goes on.
    if (wrote <= 0) return;
    // A short write moves the start forward, and the loop sends only what remains.
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace ermolux
