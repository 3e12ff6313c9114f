/*
 * Keeps a job ledger as a text file of tab-separated records, one a line, and rebuilds each job's
 * state from it. On opening, Load reads the lines, turns them into records and hands the good ones
 * to Apply; Append writes a new record and then calls the same Apply, so replay and live running
 * follow the same rules. Queries answer from the maps in memory. Jobs with full records are in
 * jobs_, jobs shortened by a rotation in ended_, and by_id_ points into both by key. Rotate trims
 * the maps, writes a smaller file from them and renames it over the old one, after which fd_ must
 * be opened anew.
 */
#include "ledger/ledger.h"

#include "common/text_fields.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/failure.h"
#include "common/whole_file.h"
#include "common/log.h"

namespace ermolux {

namespace {

using Clock = std::chrono::system_clock;

constexpr char kHex[] = "0123456789abcdef";

// Two digits a byte, the high half first: 0x2f gives "2f". The digits must stay lower case,
// because IsLowerHex refuses capitals when keys and digests are read back.
std::string HexOf(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Capitals are refused so that a key has one spelling: jobs_ finds keys by their text but ended_
// by their number, and the two would disagree about "A" and "a".
bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Values keep every byte but the tab, control bytes and the backslash, which
// become \xHH.
std::string Escape(std::string_view text) { return EscapeBytes(text, true); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes Escape: "a\x09b" becomes a, tab, b. A backslash that does not begin a full \xHH gives no
// value at all, so a damaged field spoils its record instead of being read half right. Capital hex
// digits are read too, though keys and digests may not have them.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // The second hex digit is at i + 3, so that index must exist before the digits are looked at:
    // "\x09" has size 4 and passes at i = 0, "\x0" has size 3 and fails.
    if (i + 3 >= text.size()) return std::nullopt;
    if (text[i + 1] != 'x' || HexValue(text[i + 2]) < 0 || HexValue(text[i + 3]) < 0)
      return std::nullopt;
    // For "\x5c" this is 5 * 16 + 12 = 92, the backslash itself.
    out += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
    // Together with the loop's own step this passes the four characters of the escape.
    i += 3;
  }
  return out;
}

// The whole text must be the number: "", "12x", " 12" and "+12" give nothing, and so does a value
// too large for the type or a minus sign for an unsigned one.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Writes UTC in the fixed 24-character form that ParseTime reads. Anything finer than a
// millisecond is cut off, so a time read back from the file can be slightly earlier than the one
// held in memory when the record was appended.
std::string FormatTime(Clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  // Records come many to the second (one or two for every command): the
  // calendar part of the last second is kept, only the milliseconds are new.
  thread_local std::time_t cached_seconds = -1;
  // One cache a thread, so no lock is needed around it.
  thread_local std::string cached_text;
  if (ms < 0 || seconds != cached_seconds) {
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    if (ms < 0) return text;
    cached_seconds = seconds;
    cached_text = text;
    return cached_text;
  }
  const auto milli = static_cast<int>(ms % 1000);
  // The cached text still carries the milliseconds of the call that filled it, so all three digits
  // must be overwritten. With 24 characters "at" is 20, and 47 ms writes '0', '4', '7' at 20 to
  // 22, leaving the Z alone.
  std::string text = cached_text;
  const std::size_t at = text.size() - 4;  // "mmmZ"
  text[at] = static_cast<char>('0' + milli / 100);
  text[at + 1] = static_cast<char>('0' + milli / 10 % 10);
  text[at + 2] = static_cast<char>('0' + milli % 10);
  return text;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // year. For 1970-01-01 the year becomes 1969, the era 4, the year of the era 369, the day of the
  // year 306 and the day of the era 135080; 4 * 146097 + 135080 - 719468 is then 0.
  year -= month <= 2;
  // Rounds down for negative years too: January of year 0 arrives here as -1, and (-1 - 399) / 400
  // is era -1 with year 399 in it. Plain division would give era 0 and a negative year of the era.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31, May 308
  // / 5 = 61.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ", read by hand: it is parsed for every record
// when the ledger opens.
std::optional<Clock::time_point> ParseTime(std::string_view text) {
  // The length is tested first because the tests after it, and digits() below, index the text
  // without looking at its size.
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z')
    return std::nullopt;
  // Gives -1 for anything but digits, which the range tests below then refuse; a sign or a space
  // inside a number cannot slip through.
  auto digits = [&](std::size_t at, std::size_t count) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2), millis = digits(20, 3);
  // Second 60 is let through for a leap second and counts as the first second of the next minute.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60 || millis < 0)
    return std::nullopt;
  std::int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  return Clock::time_point(std::chrono::seconds(seconds)) + std::chrono::milliseconds(millis);
}

// A record of a kind not listed here is refused by Parse. A new kind has to be added here, to
// Record::Valid, which ends in false for kinds it does not name, and to Apply, which would
// otherwise do little more than note its time. The views point at string literals, so they stay
// valid.
const std::set<std::string_view>& Kinds() {
  static const std::set<std::string_view> kinds = {"started",   "sending",     "acknowledged",
                                                   "refused",   "unanswered",  "unsent",
                                                   "resumed",   "interrupted", "completed",
                                                   "set-aside", "settled",     "continue",
                                                   "ended",     "voided"};
  return kinds;
}

// Opens the ledger for reading and for appending. O_NOFOLLOW refuses a symbolic link as the last
// part of the path, and O_NONBLOCK keeps the open from waiting on a special file, which is then
// refused below. The caller owns the descriptor returned; a failure is thrown, never returned.
int OpenLedgerFile(const std::string& path, bool* created) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
  // With O_EXCL success means that this call made the file, which is how "created" is known.
  // EEXIST leads to a second open without O_CREAT; a symbolic link also gives EEXIST here and then
  // ELOOP there.
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
  if (created != nullptr) *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    int err = errno;
    if (err == ELOOP)
      throw Failure(failure_number::kPathFileAccess,
                    "the job ledger " + path + " is a symbolic link; refused");
    throw FailureFromErrno(err, "cannot open the job ledger " + path);
  }
  struct stat info {};
  // Asks about the open descriptor and not the path, so the answer is for the very file that will
  // be written.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Failure(failure_number::kPathFileAccess,
                  "the job ledger " + path + " is not an ordinary file");
  }
  return fd;
}

// The text a job's key is made from. The zero bytes keep neighbouring parts from running together:
// path "a1" with size 2 would otherwise read like path "a" with size 12. Any change to this text
// changes the keys, and the "started" records already in a ledger would then fail the key test in
// Valid.
std::string IdentityText(const JobIdentity& identity) {
  std::string text = identity.path;
  text += '\0';
  text += std::to_string(identity.size);
  text += '\0';
  // The nanoseconds are not padded here, while MtimeText writes nine digits. Both come from the
  // same two numbers, and Identity parses the padded form back to them, so the key still agrees.
  text += std::to_string(identity.mtime_sec) + "." + std::to_string(identity.mtime_nsec);
  text += '\0';
  text += std::to_string(identity.inode);
  text += '\0';
  text += identity.sha256;
  return text;
}

// A key's 16 hex digits as a number, and back: the short records' index.
std::uint64_t KeyNumber(std::string_view key) {
  // Sixteen digits of four bits fill the 64 bits exactly. Text that is not hex leaves 0 and a
  // short key gives the number of a padded one, so the form must be checked before the call.
  std::uint64_t number = 0;
  std::from_chars(key.data(), key.data() + key.size(), number, 16);
  return number;
}

// The padding restores leading zeros, without which the text would not match the key: 10 gives
// "000000000000000a". The 17th byte is for the closing zero.
std::string KeyText(std::uint64_t number) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(number));
  return text;
}

// 5 s and 7 ns give "5.000000007". Identity splits this at the dot and reads the parts as two
// whole numbers, not as a fraction.
std::string MtimeText(const JobIdentity& identity) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(identity.mtime_sec),
                static_cast<long long>(identity.mtime_nsec));
  return text;
}

}  // namespace

// Gives 64 lower-case digits. It throws when the digest cannot be made, so no key is ever built on
// a missing one.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  return HexOf(digest, size);
}

// The first 64 bits of the digest, which is what KeyNumber can hold. A change of path, size,
// modification time, inode or content gives another key, so an edited or moved file counts as a
// new job.
std::string JobIdentity::Key() const { return Sha256Hex(IdentityText(*this)).substr(0, 16); }

// The size and times come from info, the digest from bytes. Nothing compares the two, so the
// caller must pass the status and the content of the same file.
JobIdentity IdentityOf(const std::string& path, const struct stat& info, std::string_view bytes) {
  JobIdentity identity;
  identity.path = path;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.mtime_sec = info.st_mtim.tv_sec;
  identity.mtime_nsec = info.st_mtim.tv_nsec;
  identity.inode = info.st_ino;
  identity.sha256 = Sha256Hex(bytes);
  return identity;
}

// One record: its time, kind, key and named fields (values unescaped).
struct Ledger::Record {
  Clock::time_point time;
  std::string kind;
  std::string key;
  std::vector<std::pair<std::string, std::string>> fields;

  // Gives the first field of that name, or null. The pointer leads into fields and is good only
  // until the record goes or its fields change.
  const std::string* Get(std::string_view name) const {
    for (const auto& [field, value] : fields)
      if (field == name) return &value;
    return nullptr;
  }
  // A missing field and a malformed one both give nothing; AckValid calls Get first to tell them
  // apart.
  std::optional<int> Number(std::string_view name) const {
    const std::string* value = Get(name);
    if (value == nullptr) return std::nullopt;
    return ParseNumber<int>(*value);
  }

  // Gives lines such as time, "sending", key, "command=3", parted by tabs. Only the values are
  // escaped, so kinds, keys and field names must themselves be free of tabs and line ends, and
  // names of '='.
  std::string Format() const {
    std::string line = FormatTime(time);
    line += '\t';
    line += kind;
    line += '\t';
    line += key;
    for (const auto& [field, value] : fields) {
      line += '\t';
      line += field;
      line += '=';
      line += Escape(value);
    }
    line += '\n';
    return line;
  }

  // Checks the fields that the kind needs; the identity of a "started"
  // record must give its key.
  bool Valid() const {
    // Identity and Apply dereference these fields without a test of their own, so whatever they
    // come to need from a record must be checked here first.
    if (kind == "started") {
      for (const char* name : {"path", "size", "mtime", "inode", "sha256", "commands"})
        if (Get(name) == nullptr) return false;
      // The key is worked out again from the fields, so a changed byte in the path, size, time,
      // inode or digest shows up as a mismatch.
      auto identity = Identity();
      const std::string* receipts = Get("receipts");
      return identity && identity->Key() == key && Number("commands").has_value() &&
             (receipts == nullptr || ParseReceiptSpans(*receipts).has_value());
    }
    // Command numbers begin at 1, because 0 in a job's in_flight means that none is.
    if (kind == "sending" || kind == "acknowledged" || kind == "unanswered" || kind == "unsent" ||
        kind == "resumed") {
      auto command = Number("command");
      return command && *command > 0 && AckValid();
    }
    if (kind == "refused") {
      auto command = Number("command");
      return command && *command > 0 && Number("error").has_value();
    }
    if (kind == "completed") {
      const std::string* outcome = Get("outcome");
      return outcome != nullptr && (*outcome == "printed" || *outcome == "printed-with-failures") &&
             AckValid();
    }
    if (kind == "ended") {
      const std::string* end = Get("end");
      return end != nullptr &&
             (*end == "printed" || *end == "printed-with-failures" || *end == "set-aside");
    }
    // These kinds need no field: Apply treats a missing reason as no reason. Any kind not named in
    // this method ends here as false.
    return kind == "set-aside" || kind == "interrupted" || kind == "settled" || kind == "continue" ||
           kind == "voided";
  }

  // An "ack" field, where present, names the command acknowledged just
  // before this record (the one write a command costs).
  bool AckValid() const {
    if (Get("ack") == nullptr) return true;
    auto ack = Number("ack");
    return ack && *ack > 0;
  }

  // The fields must be present, as Valid has made sure; only their contents are checked here.
  // Gives nothing when a number does not parse, the time has no dot or the digest is not 64
  // lower-case hex digits.
  std::optional<JobIdentity> Identity() const {
    JobIdentity identity;
    identity.path = *Get("path");
    auto size = ParseNumber<std::uint64_t>(*Get("size"));
    auto inode = ParseNumber<std::uint64_t>(*Get("inode"));
    const std::string& mtime = *Get("mtime");
    std::size_t dot = mtime.find('.');
    if (!size || !inode || dot == std::string::npos) return std::nullopt;
    auto sec = ParseNumber<std::int64_t>(std::string_view(mtime).substr(0, dot));
    auto nsec = ParseNumber<std::int64_t>(std::string_view(mtime).substr(dot + 1));
    if (!sec || !nsec || !IsLowerHex(*Get("sha256"), 64)) return std::nullopt;
    identity.size = *size;
    identity.inode = *inode;
    identity.mtime_sec = *sec;
    identity.mtime_nsec = *nsec;
    identity.sha256 = *Get("sha256");
    return identity;
  }

  // Takes a line without its line end, whole or not at all: the first fault gives nothing.
  // Splitting at every tab is right because Escape leaves no raw tab in a value.
  static std::optional<Record> Parse(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      parts.push_back(
          line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (parts.size() < 3) return std::nullopt;
    Record record;
    auto time = ParseTime(parts[0]);
    if (!time || Kinds().count(parts[1]) == 0 || !IsLowerHex(parts[2], 16)) return std::nullopt;
    record.time = *time;
    record.kind = parts[1];
    record.key = parts[2];
    for (std::size_t i = 3; i < parts.size(); ++i) {
      // The first '=' ends the name, so a value may hold more of them: "line=a=b" is the field
      // "line" with the value "a=b". An empty name is refused.
      std::size_t eq = parts[i].find('=');
      if (eq == std::string_view::npos || eq == 0) return std::nullopt;
      auto value = Unescape(parts[i].substr(eq + 1));
      if (!value) return std::nullopt;
      record.fields.emplace_back(std::string(parts[i].substr(0, eq)), std::move(*value));
    }
    // Comes last, since it looks at the fields gathered above.
    if (!record.Valid()) return std::nullopt;
    return record;
  }
};

namespace {

// A failed command's item as its record gives it ("" when not recorded).
std::string ItemOf(const Ledger::Record& record) {
  const std::string* item = record.Get("item");
  return item != nullptr ? *item : std::string();
}

}  // namespace

const std::string& Ledger::BootId() {
  // Read once and kept for the life of the process. When it cannot be read the text is empty, and
  // Apply then takes no job as belonging to this boot.
  static const std::string boot = [] {
    std::string text;
    int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return boot;
}

// The destructor does not run when a constructor throws, so the descriptor is closed by hand if
// loading or the first rotation fails.
Ledger::Ledger(std::string path, std::chrono::days keep) : path_(std::move(path)), keep_(keep) {
  bool created = false;
  fd_ = OpenLedgerFile(path_, &created);
  try {
    // A new file's name is an entry in its folder, which needs a sync of its own to last through a
    // power cut.
    if (created) SyncFolderOf(path_);
    Load(keep);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

Ledger::~Ledger() {
  // fd_ is -1 when a rotation closed the old file and could not open the new one.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The file is read in pieces, one record a line, so that memory holds the
// jobs' states and never the file itself, however large an old ledger grew.
template <typename OnLine>
void ForEachLine(int fd, const std::string& path, OnLine on_line, bool* half_written_end) {
  // Holds the beginning of a line that runs on into the next piece. With pieces "abc\nde" and
  // "f\n", "abc" goes out straight from the buffer, "de" waits here and "def" goes out next.
  // Either way the view handed to on_line is good only during that call.
  std::string carry;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    // pread with an offset of its own leaves the file's position alone, and each call of
    // ForEachLine starts from the beginning again.
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FailureFromErrno(errno, "cannot read the job ledger " + path);
    if (n == 0) break;
    offset += n;
    std::string_view piece(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = piece.find('\n', start);
      if (end == std::string_view::npos) {
        carry.append(piece.substr(start));
        break;
      }
      if (carry.empty()) {
        on_line(piece.substr(start, end - start));
      } else {
        carry.append(piece.substr(start, end - start));
        on_line(std::string_view(carry));
        carry.clear();
      }
      start = end + 1;
    }
  }
  // What is left has no line end, so it is a write cut short. It is reported to the caller and not
  // passed to on_line.
  if (half_written_end != nullptr) *half_written_end = !carry.empty();
}

}  // namespace

// Replays the file. A bad line is counted, logged and skipped instead of stopping the load, so one
// damaged record does not cost the others.
void Ledger::Load(std::chrono::days keep) {
  int line_number = 0;
  bool half_written = false;
  ForEachLine(
      fd_, path_,
      [&](std::string_view line) {
        ++line_number;
        if (line.empty()) return;  // what a failed write's line end may leave
        auto record = Record::Parse(line);
        // Without its "started" record a job has no state to change. If that line is damaged, the
        // job's later records are therefore counted as damaged too.
        if (record && record->kind != "started" && record->kind != "ended" &&
            jobs_.count(record->key) == 0)
          record.reset();
        if (!record) {
          ++damaged_lines_;
          LogEvent("job ledger " + path_ + ": damaged line " + std::to_string(line_number) + " skipped",
                   LogPriority::Warning);
          return;
        }
        Apply(*record);
        // The greatest time and not the last one, since the clock may have gone back between two
        // records.
        newest_record_ = std::max(newest_record_, record->time);
        // Short records are counted apart from bytes_, which tells Rotate what dropping a job's
        // full records would free. The 1 is for the line end, which the view does not include.
        if (record->kind == "ended") {
          ended_bytes_ += line.size() + 1;
          return;
        }
        bytes_[record->key] += line.size() + 1;
        // Needs the state that Apply has just set, so it cannot come before it.
        if (jobs_[record->key].same_boot) newest_this_boot_ = std::max(newest_this_boot_, record->time);
      },
      &half_written);
  if (half_written) {
    ++damaged_lines_;
    // Makes the next Append begin with a line end; otherwise its record would be glued to the
    // broken one and both lost.
    needs_line_end_ = true;
    LogEvent("job ledger " + path_ + ": half-written last line " + std::to_string(line_number + 1) +
                 " skipped",
             LogPriority::Warning);
  }
  // Comes after the whole replay, because it decides by the final states, the byte counts and the
  // newest times.
  Rotate(keep);
}

bool Ledger::ClockTrusted(Clock::time_point now) const {
  // A clock earlier than the newest record has moved backwards (a computer
  // whose clock was reset). A record of a job started since the machine
  // started cannot be older than the machine's time up: a clock more than a
  // day beyond that has jumped forwards.
  if (now < newest_record_) return false;
  timespec up{};
  // A zero time means that no job of this boot was seen, and then there is nothing to compare.
  // CLOCK_BOOTTIME also counts the time the machine was suspended, so sleep does not look like a
  // jump of the clock.
  if (newest_this_boot_.time_since_epoch().count() != 0 && ::clock_gettime(CLOCK_BOOTTIME, &up) == 0) {
    const auto uptime = std::chrono::seconds(up.tv_sec);
    // With the machine up 2 hours the limit is 26 hours: a newest record 30 hours old means that
    // the clock jumped.
    if (now - newest_this_boot_ > uptime + std::chrono::days(1)) return false;
  }
  return true;
}

// Removes jobs past the keeping time and, when the full records take too much room, cuts the
// oldest closed ones down to one short record each. With a clock that is not trusted the first
// part is left out, but the size is still held down. The new file is written and synced completely
// before it takes the old one's name.
void Ledger::Rotate(std::chrono::days keep) {
  const auto now = Clock::now();
  struct stat info {};
  // If the size cannot be had, 0 keeps the file from counting as too large.
  const std::uint64_t size = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  const std::uint64_t full = FullBytes(size);
  const bool too_large = full > kRotateAbove;
  const bool clock_trusted = ClockTrusted(now);
  if (!clock_trusted)
    LogEvent("job ledger " + path_ + ": the clock is not to be trusted; nothing rotated by age",
             LogPriority::Warning);

  // Only whole jobs that ended, whose receipt is closed, may shrink or go; the oldest first.
  std::vector<std::pair<Clock::time_point, std::string>> closed;
  for (const auto& [key, job] : jobs_) {
    // A job still open, or holding an open receipt, is kept in full whatever its age and however
    // large the file.
    if (job.status == LedgerStatus::kOpen || job.ReceiptOpen()) continue;
    closed.emplace_back(job.last_record, key);
  }
  std::sort(closed.begin(), closed.end());
  std::set<std::string> old;        // forgotten: older than the keeping time
  std::set<std::string> shortened;  // kept as a short record: beyond the ledger's size
  std::uint64_t kept = full;
  for (const auto& [last, key] : closed) {
    // "kept" falls as jobs are picked, expired ones included, so no more are shortened than
    // needed. Say full is 100, kRotateTo 60 and the oldest jobs take 30, 20 and 10: "kept" goes to
    // 70, then 50, and the third stays whole.
    const bool expired = clock_trusted && last < now - keep;
    const bool over = too_large && kept > kRotateTo;
    if (!expired && !over) continue;
    // A voided job is forgotten rather than kept short: it prints again when run.
    (expired || jobs_[key].status == LedgerStatus::kUnknown ? old : shortened).insert(key);
    const std::uint64_t bytes = bytes_[key];
    // The numbers are unsigned, so a plain subtraction could wrap round to a huge value.
    kept = kept > bytes ? kept - bytes : 0;
  }
  std::vector<std::uint64_t> old_ended;
  if (clock_trusted)
    for (const auto& [key, ended] : ended_)
      if (ended.last_record < now - keep) old_ended.push_back(key);
  // With nothing to remove or shorten the file is not rewritten; damaged lines then stay in it.
  if (old.empty() && shortened.empty() && old_ended.empty()) return;

  for (const auto& key : old) {
    const std::string& id = jobs_[key].job_id;
    auto found = by_id_.find(id);
    // The same id may since have been taken by another job, so the entry goes only if it still
    // points to this key. "id" refers into the job itself, which is why the job is erased
    // afterwards.
    if (!id.empty() && found != by_id_.end() && found->second == key) by_id_.erase(found);
    jobs_.erase(key);
    bytes_.erase(key);
  }
  for (const std::uint64_t key : old_ended) {
    const std::string& id = ended_[key].job_id;
    auto found = by_id_.find(id);
    if (!id.empty() && found != by_id_.end() && found->second == KeyText(key)) by_id_.erase(found);
    ended_.erase(key);
  }
  // The entry in by_id_ stays, since QueryKey finds the same key in ended_. Everything needed is
  // copied before the job is erased, because "job" refers into the map.
  for (const auto& key : shortened) {
    const LedgerJob& job = jobs_[key];
    Ended ended;
    // For a job set aside end_detail holds the reason given, not an outcome word, so the status
    // has to decide.
    ended.end = Ended::FromText(job.status == LedgerStatus::kSetAside ? "set-aside" : job.end_detail);
    ended.last_record = job.last_record;
    ended.job_id = job.job_id;
    ended_[KeyNumber(key)] = std::move(ended);
    jobs_.erase(key);
    bytes_.erase(key);
  }

  // The short records first (the oldest first), then the full records of
  // the jobs kept, as they stand in the file.
  std::vector<std::pair<Clock::time_point, std::uint64_t>> short_order;
  short_order.reserve(ended_.size());
  for (const auto& [key, ended] : ended_) short_order.emplace_back(ended.last_record, key);
  std::sort(short_order.begin(), short_order.end());

  const std::string temporary = path_ + ".tmp";
  // O_TRUNC clears what an interrupted rotation may have left. The file lies beside the ledger
  // because rename works only within one file system.
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) throw FailureFromErrno(errno, "cannot rotate the job ledger " + path_);
  std::uint64_t ended_bytes = 0;
  try {
    std::string batch;
    auto flush = [&] {
      WriteWhole(out, batch, "the job ledger " + temporary);
      batch.clear();
    };
    for (const auto& [last, number] : short_order) {
      const Ended& ended = ended_[number];
      // The short record carries the time of the job's last full record, so its age goes on
      // counting from there and not from this rotation.
      Record record{last, "ended", KeyText(number), {{"end", Ended::Text(ended.end)}}};
      if (!ended.job_id.empty()) record.fields.emplace_back("id", ended.job_id);
      const std::string line = record.Format();
      ended_bytes += line.size();
      batch += line;
      if (batch.size() > 65536) flush();
    }
    ForEachLine(
        fd_, path_,
        [&](std::string_view line) {
          // Short records were written above from ended_, so the old ones are left out here, as
          // are damaged lines and jobs no longer in jobs_. What stays is copied as it stands, not
          // formatted again.
          auto record = Record::Parse(line);
          if (!record || record->kind == "ended" || jobs_.count(record->key) == 0) return;
          batch.append(line);
          batch += '\n';
          if (batch.size() > 65536) flush();
        },
        nullptr);
    flush();
    // Must come before the rename: otherwise a power cut could leave the ledger's name on a file
    // whose content never reached the disk.
    if (::fdatasync(out) != 0) throw FailureFromErrno(errno, "cannot rotate the job ledger " + path_);
  } catch (...) {
    ::close(out);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(out);
  // The rename swaps the files in one step, so whoever opens the path finds the old ledger or the
  // new one, each whole.
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    throw FailureFromErrno(err, "cannot rotate the job ledger " + path_);
  }
  SyncFolderOf(path_);
  ::close(fd_);
  // Set before the new open, which may throw: the destructor must not close a number that is no
  // longer ours. The old descriptor led to the replaced file, where appended records would have
  // been lost.
  fd_ = -1;
  fd_ = OpenLedgerFile(path_, nullptr);
  needs_line_end_ = false;  // the rewritten file holds whole lines only
  ended_bytes_ = ended_bytes;

  // Shortened jobs are not counted, since queries still answer for them.
  rotated_jobs_ += static_cast<int>(old.size() + old_ended.size());
  LogEvent("job ledger " + path_ + ": " + std::to_string(old.size() + old_ended.size()) +
           " ended jobs older than " + std::to_string(keep.count()) + " days removed, " +
           std::to_string(shortened.size()) + " kept as short records (beyond the ledger's size)");
}

const char* Ledger::Ended::Text(End end) {
  // These words stand in the file: they must match those that Valid accepts for "ended" and those
  // that FromText reads back.
  switch (end) {
    case End::kPrintedWithFailures:
      return "printed-with-failures";
    case End::kSetAside:
      return "set-aside";
    case End::kPrinted:
      break;
  }
  return "printed";
}

Ledger::Ended::End Ledger::Ended::FromText(std::string_view text) {
  // Any other word reads as printed; for records from the file Valid has already let through only
  // the three known words.
  if (text == "set-aside") return End::kSetAside;
  if (text == "printed-with-failures") return End::kPrintedWithFailures;
  return End::kPrinted;
}

void Ledger::RotateIfLarge() {
  struct stat info {};
  // Append does not call this, so the caller picks the moment for a rewrite of the whole file. If
  // the size cannot be had, nothing is done.
  if (::fstat(fd_, &info) == 0 && FullBytes(static_cast<std::uint64_t>(info.st_size)) > kRotateAbove)
    Rotate(keep_);
}

// Changes the state by one record, alike for a line read at opening and for one just written. It
// takes the time from the record and not from the clock, so a replay gives the same times. A key
// is in jobs_ or in ended_, never in both.
void Ledger::Apply(const Record& record) {
  if (record.kind == "ended") {
    // A job's short record: what a rotation kept of it. A later attempt of
    // the same key has full records and wins.
    if (jobs_.count(record.key) != 0) return;
    Ended ended;
    ended.end = Ended::FromText(*record.Get("end"));
    if (const std::string* id = record.Get("id")) ended.job_id = *id;
    ended.last_record = record.time;
    if (!ended.job_id.empty()) by_id_[ended.job_id] = record.key;
    ended_[KeyNumber(record.key)] = std::move(ended);
    return;
  }
  if (record.kind == "started") {
    // A new attempt takes the key out of the short records, since its full records now speak for
    // it.
    ended_.erase(KeyNumber(record.key));
    LedgerJob job;
    job.status = LedgerStatus::kOpen;
    job.key = record.key;
    job.identity = *record.Identity();
    if (const std::string* id = record.Get("id")) job.job_id = *id;
    job.planned_commands = *record.Number("commands");
    const std::string* boot = record.Get("boot");
    // Tells whether the machine has been restarted since the job started. A record without a boot
    // id counts as from another boot.
    job.same_boot = boot != nullptr && !boot->empty() && *boot == BootId();
    job.started_at = record.time;
    job.last_record = record.time;
    if (const std::string* plan = record.Get("plan")) job.plan_hash = *plan;
    if (const std::string* line = record.Get("line")) job.command_line = *line;
    if (const std::string* receipts = record.Get("receipts"))
      job.receipts = *ParseReceiptSpans(*receipts);
    if (!job.job_id.empty()) by_id_[job.job_id] = job.key;
    // Replaces an earlier attempt of the same key entirely, with its failures and counts. It comes
    // last because it moves the job, whose key is still read just above.
    jobs_[record.key] = std::move(job);
    return;
  }
  auto found = jobs_.find(record.key);
  if (found == jobs_.end()) return;
  LedgerJob& job = found->second;
  job.last_record = record.time;
  const std::string& kind = record.kind;
  // A command that went unanswered and has since been acknowledged (the
  // operator's word, or its sending again) or is to be sent again is no
  // failure of the job.
  auto answered = [&job](int command) {
    std::erase_if(job.unanswered,
                  [command](const LedgerCommandFailure& f) { return f.command == command; });
  };
  // Must be dealt with before the kind itself. "sending" with command=5 and ack=4 first clears
  // in_flight and sets next_command to 5, then puts 5 in flight; the other way round, 5 would be
  // cleared again.
  if (std::optional<int> ack = record.Number("ack")) {
    ++job.acknowledged;
    job.in_flight = 0;
    job.next_command = *ack + 1;
    answered(*ack);
  }
  if (kind == "sending") {
    job.in_flight = *record.Number("command");
  } else if (kind == "acknowledged" || kind == "refused" || kind == "unanswered") {
    int command = *record.Number("command");
    if (kind == "acknowledged") {
      ++job.acknowledged;
      answered(command);
      // An acknowledged record with more than one answer is how CommandOutcome::kKeyedTwice is
      // stored. The command still counts as acknowledged.
      if (const std::optional<int> answers = record.Number("answers"); answers && *answers > 1)
        job.keyed_twice.push_back({command, *answers, ItemOf(record)});
    }
    if (kind == "refused") job.refused.push_back({command, *record.Number("error"), ItemOf(record)});
    job.in_flight = 0;
    if (kind == "unanswered") {
      // Whether the register took it is unknown until the operator says.
      job.unanswered.push_back({command, 0, ItemOf(record)});
      // Puts back what was cleared just above, so that ConfirmInFlight can still settle the
      // command. After command 7 goes unanswered, in_flight is 7 and next_command is 8.
      job.in_flight = command;
    }
    job.next_command = command + 1;
  } else if (kind == "unsent" || kind == "resumed") {
    job.in_flight = 0;
    // Goes back to the given command itself, not past it, because that one is to be sent next.
    job.next_command = *record.Number("command");
    if (kind == "unsent") answered(job.next_command);
    if (kind == "resumed") {
      job.status = LedgerStatus::kOpen;
      job.interrupted = false;
      job.continue_allowed = false;  // the word is used
    }
  } else if (kind == "interrupted") {
    job.interrupted = true;
    job.continue_allowed = false;
    if (const std::string* reason = record.Get("reason")) job.end_detail = *reason;
  } else if (kind == "completed") {
    job.status = LedgerStatus::kCompleted;
    // Nothing waits for an answer once the job is complete, and an earlier interruption no longer
    // counts.
    job.in_flight = 0;
    job.interrupted = false;
    job.end_detail = *record.Get("outcome");
  } else if (kind == "continue") {
    job.continue_allowed = true;
  } else if (kind == "settled") {
    // The operator's word closes the receipt: ReceiptOpen answers false from here on, whatever the
    // commands say.
    job.settled = true;
    job.in_flight = 0;
  } else if (kind == "voided") {
    // As if never started: its next run begins a new attempt.
    job.status = LedgerStatus::kUnknown;
    job.voided = true;
    job.in_flight = 0;
    job.continue_allowed = false;
    job.end_detail = "voided at the register";
  } else if (kind == "set-aside") {
    // in_flight is left as it was, so the operator can still say what became of an unanswered
    // command.
    job.status = LedgerStatus::kSetAside;
    const std::string* reason = record.Get("reason");
    job.end_detail = reason != nullptr ? *reason : "";
  }
}

// Each record is built, written whole in one write, then applied to the
// job's state in memory, so the state always follows the file.
void Ledger::Append(Record record, bool sync) {
  // Refused before anything is written, since Load would count such a record as damaged. A job
  // kept only as a short record is refused as well, as it is no longer in jobs_.
  if (record.kind != "started" && jobs_.count(record.key) == 0)
    throw std::invalid_argument("job ledger: no job started with the key " + record.key);
  // The time is set here for every record, which is why the callers leave it empty.
  record.time = Clock::now();
  std::string line = record.Format();
  if (needs_line_end_) line.insert(line.begin(), '\n');
  // A write that fails part-way leaves part of a line: the next record then
  // begins on a line of its own.
  needs_line_end_ = true;
  WriteWhole(fd_, line, "the job ledger " + path_);
  needs_line_end_ = false;
  // WriteWhole alone does not bring the data to the disk. The caller decides by "sync" whether the
  // record must outlast a power cut before work goes on.
  if (sync && ::fdatasync(fd_) != 0)
    throw FailureFromErrno(errno, "cannot sync the job ledger " + path_);
  Apply(record);
}

void Ledger::Started(const JobIdentity& identity, int planned_commands, const std::string& job_id,
                     const std::string& plan_hash, const std::vector<ReceiptSpan>& receipts,
                     const std::string& command_line) {
  // Writes the fields that Valid demands and the boot id, then the optional ones only when they
  // hold something; Apply reads a missing one as empty. It is synced, because the job's later
  // records mean nothing without this one.
  Record record;
  record.kind = "started";
  record.key = identity.Key();
  record.fields = {{"path", identity.path},
                   {"size", std::to_string(identity.size)},
                   {"mtime", MtimeText(identity)},
                   {"inode", std::to_string(identity.inode)},
                   {"sha256", identity.sha256},
                   {"commands", std::to_string(planned_commands)},
                   {"boot", BootId()}};
  if (!job_id.empty()) record.fields.emplace_back("id", job_id);
  if (!plan_hash.empty()) record.fields.emplace_back("plan", plan_hash);
  if (!receipts.empty()) record.fields.emplace_back("receipts", ReceiptSpansText(receipts));
  if (!command_line.empty()) record.fields.emplace_back("line", command_line);
  Append(std::move(record), true);
}

namespace {

// The time is left empty for Append to fill in.
Ledger::Record CommandRecord(const char* kind, const std::string& key, int command) {
  if (command < 1) throw std::invalid_argument("job ledger: commands are numbered from 1");
  return {{}, kind, key, {{"command", std::to_string(command)}}};
}

}  // namespace

// Carries the acknowledgement of an earlier command along, so that a command costs one write
// instead of two; 0 means there is none to report. It is not synced, so a power cut can lose it,
// and ReceiptOpen allows for lost records.
void Ledger::Sending(const std::string& key, int command, int acknowledged) {
  Record record = CommandRecord("sending", key, command);
  if (acknowledged > 0) record.fields.emplace_back("ack", std::to_string(acknowledged));
  Append(std::move(record), false);
}

// "error" has two meanings: the error number for kRefused and the number of answers for
// kKeyedTwice. For the other outcomes it is not used.
void Ledger::Outcome(const std::string& key, int command, CommandOutcome outcome, int error,
                     const std::string& item) {
  Record record;
  switch (outcome) {
    case CommandOutcome::kAcknowledged:
      record = CommandRecord("acknowledged", key, command);
      break;
    case CommandOutcome::kRefused:
      record = CommandRecord("refused", key, command);
      record.fields.emplace_back("error", std::to_string(error));
      break;
    case CommandOutcome::kUnanswered:
      record = CommandRecord("unanswered", key, command);
      break;
    case CommandOutcome::kKeyedTwice:
      record = CommandRecord("acknowledged", key, command);
      record.fields.emplace_back("answers", std::to_string(error));
      break;
  }
  // The item is written for commands that did not go plainly well, and Apply keeps it with the
  // failure.
  if (outcome != CommandOutcome::kAcknowledged && !item.empty())
    record.fields.emplace_back("item", item);
  Append(std::move(record), false);
}

void Ledger::Unsent(const std::string& key, int command) {
  Append(CommandRecord("unsent", key, command), false);
}

void Ledger::Resumed(const std::string& key, int command) {
  Append(CommandRecord("resumed", key, command), true);
}

// "acknowledged" reports the last command, which has no later "sending" record to carry it.
void Ledger::Completed(const std::string& key, bool with_failures, int acknowledged) {
  Record record{{},
                "completed",
                key,
                {{"outcome", with_failures ? "printed-with-failures" : "printed"}}};
  if (acknowledged > 0) record.fields.emplace_back("ack", std::to_string(acknowledged));
  Append(std::move(record), true);
}

void Ledger::SetAside(const std::string& key, const std::string& reason) {
  Append({{}, "set-aside", key, {{"reason", reason}}}, true);
}

void Ledger::Interrupted(const std::string& key, const std::string& reason) {
  Append({{}, "interrupted", key, {{"reason", reason}}}, true);
}

// Settles the command whose fate is unknown by the operator's word. With 7 in flight, "taken"
// moves the job on to 8, and otherwise 7 is to be sent again; in both cases it leaves the list of
// unanswered commands.
void Ledger::ConfirmInFlight(const std::string& key, bool taken) {
  const LedgerJob job = QueryKey(key);
  if (job.in_flight == 0)
    throw std::invalid_argument("job ledger: no command of " + key + " is in flight");
  Record record = CommandRecord(taken ? "acknowledged" : "unsent", key, job.in_flight);
  record.fields.emplace_back("by", "operator");
  Append(std::move(record), true);
}

void Ledger::Settled(const std::string& key) {
  // The "by" field is for whoever reads the file; Apply does not look at it.
  Append({{}, "settled", key, {{"by", "operator"}}}, true);
}

void Ledger::Voided(const std::string& key) { Append({{}, "voided", key, {{"by", "operator"}}}, true); }

// The permission serves once: the next "resumed" record uses it up, and "interrupted" or "voided"
// takes it back.
void Ledger::AllowContinue(const std::string& key) {
  Append({{}, "continue", key, {{"by", "operator"}}}, true);
}

// Of several jobs with an open receipt the one started last is given, as a copy. The short records
// need no look, because Rotate shortens only jobs whose receipt is closed.
std::optional<LedgerJob> Ledger::OpenReceipt() const {
  const LedgerJob* holder = nullptr;
  for (const auto& [key, job] : jobs_)
    if (job.ReceiptOpen() && (holder == nullptr || job.started_at > holder->started_at)) holder = &job;
  if (holder == nullptr) return std::nullopt;
  return *holder;
}

// Commands below next_command have been dealt with, so one of them was acknowledged unless it is
// in flight, refused or unanswered. With next_command 8, nothing in flight and 5 refused, 4 gives
// true, 5 and 8 give false.
bool LedgerJob::Acknowledged(int command) const {
  if (command <= 0 || command >= next_command || command == in_flight) return false;
  auto is = [command](const LedgerCommandFailure& f) { return f.command == command; };
  return std::none_of(refused.begin(), refused.end(), is) &&
         std::none_of(unanswered.begin(), unanswered.end(), is);
}

// Says whether the job still holds a receipt that was begun and not closed. A settled or voided
// job holds none, and that test must come first, as it overrides the doubt about lost records
// below.
bool LedgerJob::ReceiptOpen() const {
  if (settled || status == LedgerStatus::kUnknown) return false;
  // After a power cut the records do not tell how far the job went.
  if (MayHaveLostRecords()) return !receipts.empty();
  const int last = LastSent();
  for (const ReceiptSpan& span : receipts) {
    // A span from 3 to 9 does not count while the last command sent is 2. Once 3 has gone out, the
    // receipt is open until command 9 is acknowledged; a refused 9 leaves it open.
    if (span.first > last) continue;  // never began
    // A receipt the job's own file leaves open (no closing payment) is the
    // host's once the job has ended: the next job goes on with it.
    if (span.closing == 0 ? status == LedgerStatus::kOpen : !Acknowledged(span.closing)) return true;
  }
  return false;
}

// Tells of the receipts that ReceiptOpen passes over in a completed job: those begun whose span
// names no closing command.
bool LedgerJob::LeftOpenByItsFile() const {
  if (status != LedgerStatus::kCompleted || settled) return false;
  return std::any_of(receipts.begin(), receipts.end(), [this](const ReceiptSpan& span) {
    return span.closing == 0 && span.first <= LastSent();
  });
}

// Gives "3-9,12-0" for a span closed by command 9 and one from 12 with no closing command. No
// spans give an empty text, which ParseReceiptSpans refuses; Started therefore leaves the field
// out.
std::string ReceiptSpansText(const std::vector<ReceiptSpan>& spans) {
  std::string text;
  for (const ReceiptSpan& span : spans) {
    if (!text.empty()) text += ',';
    text += std::to_string(span.first) + "-" + std::to_string(span.closing);
  }
  return text;
}

std::optional<std::vector<ReceiptSpan>> ParseReceiptSpans(std::string_view text) {
  std::vector<ReceiptSpan> spans;
  std::size_t start = 0;
  // With "<=" the loop runs once more after a comma at the end. That empty part has no dash, so
  // "3-9," is refused, and so is an empty text.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = text.substr(start, comma - start);
    const std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = ParseNumber<int>(part.substr(0, dash));
    auto closing = ParseNumber<int>(part.substr(dash + 1));
    // A span starts at command 1 or later and closes at its own start or after it; only 0 may be
    // smaller, as it means no closing command.
    if (!first || !closing || *first < 1 || *closing < 0 || (*closing != 0 && *closing < *first))
      return std::nullopt;
    spans.push_back({*first, *closing});
    start = comma + 1;
  }
  return spans;
}

LedgerJob Ledger::Query(const JobIdentity& identity) const { return QueryKey(identity.Key()); }

// Gives a copy, so later records do not change what the caller holds. An unknown key gives a job
// with just its key set, not an error.
LedgerJob Ledger::QueryKey(const std::string& key) const {
  auto found = jobs_.find(key);
  if (found != jobs_.end()) return found->second;
  LedgerJob job;
  job.key = key;
  // Must come before KeyNumber, which would read "a" as 10 and find the job of "000000000000000a".
  if (!IsLowerHex(key, 16)) return job;
  if (auto ended = ended_.find(KeyNumber(key)); ended != ended_.end()) {
    job.status =
        ended->second.end == Ended::End::kSetAside ? LedgerStatus::kSetAside : LedgerStatus::kCompleted;
    job.end_detail = Ended::Text(ended->second.end);
    job.job_id = ended->second.job_id;
    // A short record has a single time, so both are the time of the job's last record. The
    // identity, the command counts and the receipts are no longer known.
    job.started_at = job.last_record = ended->second.last_record;
  }
  return job;
}

std::optional<LedgerJob> Ledger::QueryById(const std::string& id) const {
  auto found = by_id_.find(id);
  // An unknown or empty id gives nothing, unlike an unknown key in QueryKey.
  if (id.empty() || found == by_id_.end()) return std::nullopt;
  return QueryKey(found->second);
}

std::vector<LedgerJob> Ledger::JobsWithIds() const {
  std::vector<LedgerJob> jobs;
  // An id used more than once appears once, with the job that took it last. Jobs kept as short
  // records are included.
  for (const auto& [id, key] : by_id_) jobs.push_back(QueryKey(key));
  return jobs;
}

std::vector<LedgerJob> Ledger::LatestJobs(std::size_t count) const {
  // Sorts pointers, so that only the jobs asked for are copied. Jobs that have only a short record
  // are not in jobs_ and do not appear.
  std::vector<const LedgerJob*> all;
  all.reserve(jobs_.size());
  for (const auto& [key, job] : jobs_) all.push_back(&job);
  // The count may be larger than the number of jobs; the end of the sorted part must stay within
  // the list.
  const std::size_t kept = std::min(count, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(),
                    [](const LedgerJob* a, const LedgerJob* b) {
                      // The newest start comes first. Equal times are ordered by key, so the
                      // answer does not depend on the order before sorting.
                      return a->started_at != b->started_at ? a->started_at > b->started_at
                                                            : a->key < b->key;
                    });
  std::vector<LedgerJob> latest;
  for (std::size_t i = 0; i < kept; ++i) latest.push_back(*all[i]);
  return latest;
}

}  // namespace ermolux
