// Reading and writing a whole file at once: the one reader and writer of
// every module, and the reader of a file that others may edit while the
// program runs, which reads it again only when it may have changed.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ermolux {

// Every byte of the file at `path`; throws Failure with the errno's classic
// number when it cannot be opened or read.
std::string ReadFileBytes(const std::string& path);

// Every byte of the file at `path`, or an empty text when it is missing or
// cannot be read.
std::string ReadWholeFile(const std::string& path);

// Writes every byte to `fd`, again after an interruption or a short write;
// throws Failure ("cannot write " + `what`) with the errno's classic number,
// 61 when nothing more can be written.
void WriteWhole(int fd, std::string_view bytes, const std::string& what);

// The folder that holds `file_path`: "." for a bare name, "/" for a file
// at the root.
std::string FolderOf(const std::string& file_path);

// The name of the file at `file_path`, without its folder.
std::string FileNameOf(const std::string& file_path);

// Makes a new or renamed entry of the folder that holds `file_path` survive
// a power cut (best effort).
void SyncFolderOf(const std::string& file_path);
// The file at a path, as ReadWholeFile reads it, read again only when it may
// have changed since the last reading: a stat of the path is compared with
// the one taken at that reading (device, inode, type and permissions, size,
// modification and change times to the nanosecond; a file that vanished or
// appeared differs too). Two edits within one tick of the file system's clock
// can leave the same times and size, so a file changed within the last
// `kSettleTime` before its reading is read again at every call until it has
// settled; so is a file whose reading failed while stat saw it (it may be
// readable next time). A missing file is not read again until it appears.
class FileIfChanged {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds kSettleTime{1};

  // `now` is the wall clock that file times are compared with (the system's
  // when empty).
  explicit FileIfChanged(std::string path, WallClock now = {});

  // The file's bytes (empty when it is missing or cannot be read) when they
  // may differ from those the last call gave; nothing when they cannot. The
  // first call always reads.
  std::optional<std::string> ReadIfChanged();

  const std::string& path() const { return path_; }

 private:
  struct Stamp {
    int error = -1;  // stat's errno, 0 when the file was there; -1: never looked
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    bool operator==(const Stamp& other) const;
  };

  std::string path_;
  WallClock now_;
  Stamp last_;
  bool settled_ = false;  // last_ describes the bytes last given, for good
};

// A value parsed from a file that others may edit while the program runs:
// the file is read and parsed again only when it may have changed
// (FileIfChanged, or WatchedFile of common/watched_file.h), so a value asked
// for again sees the file as it is now.
template <typename Value, typename Reader = FileIfChanged>
class ParsedFile {
 public:
  // `parse` turns the bytes (empty for a missing or unreadable file) into the value.
  ParsedFile(std::string path, std::function<Value(const std::string&)> parse,
             FileIfChanged::WallClock now = {})
      : file_(std::move(path), std::move(now)), parse_(std::move(parse)) {}

  const Value& Get() {
    if (std::optional<std::string> bytes = file_.ReadIfChanged()) value_ = parse_(*bytes);
    return *value_;
  }

 private:
  Reader file_;
  std::function<Value(const std::string&)> parse_;
  std::optional<Value> value_;
};

}  // namespace ermolux
