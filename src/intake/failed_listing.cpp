/*
 * Lists the folder of jobs set aside and reads single files from it. Both entry points open the
 * folder once, without following a link, and reach its files through that descriptor, so a folder
 * replaced meanwhile cannot mix two folders in one answer. ListFailed gathers the ordinary files,
 * pairs notes with copies, sorts and cuts the list, and only then reads notes; ReadFailedFile
 * gives one file whole or not at all. Both read through ReadAt, which checks the type and bounds
 * the size.
 */
#include "intake/failed_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace ermolux {
namespace {

constexpr std::string_view kNoteEnding = ".note.txt";
// The part of a note that a listing shows (a note is a few lines).
constexpr std::size_t kLongestNote = std::size_t{8} * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two owners would close the same descriptor number twice, the second time perhaps one that
  // other code has opened since.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::chrono::system_clock::time_point ModifiedOf(const struct stat& info) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Reads at most `largest` bytes of the ordinary file `name` in the folder
// `dir`, without following a link; -1 in `error` with errno's value on failure.
bool ReadAt(int dir, const std::string& name, std::size_t largest, std::string& bytes, bool& cut,
            int& error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is then
  // checked on the open descriptor, so it is that of the very file that is read.
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    error = errno;
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = EINVAL;
    return false;
  }
  bytes.clear();
  cut = false;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (got == 0) break;
    // bytes never grows past largest, so the subtraction cannot wrap. With largest 8192, a read of
    // 10000 bytes keeps 8192 and is cut; a file of exactly 8192 fills the room, the next read
    // returns 0, and it is not cut.
    const std::size_t room = largest - bytes.size();
    if (static_cast<std::size_t>(got) > room) {
      bytes.append(buffer, room);
      cut = true;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  // The cast lets bytes from 0x80 up pass, as in UTF-8 names; a signed char would make them
  // negative and so less than 0x20.
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

FailedListing ListFailed(const std::string& folder, std::size_t most) {
  FailedListing listing;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno != ENOENT) listing.problem = folder + ": " + std::strerror(errno);
    return listing;
  }
  // The stream takes a descriptor of its own; `dir` stays for openat.
  DIR* stream = ::fdopendir(::dup(dir.get()));
  if (stream == nullptr) {
    listing.problem = folder + ": " + std::strerror(errno);
    return listing;
  }
  std::map<std::string, struct stat> files;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (!IsPlainFileName(name)) continue;
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    files.emplace(name, info);
  }
  ::closedir(stream);

  std::vector<FailedEntry> entries;
  for (const auto& [name, info] : files) {
    // "a.xml.note.txt" is left out while "a.xml" is there and is an entry of its own otherwise.
    const bool is_note = name.size() > kNoteEnding.size() && name.ends_with(kNoteEnding);
    // A note is shown with its copy; alone only when its copy is gone.
    if (is_note && files.count(name.substr(0, name.size() - kNoteEnding.size())) != 0) continue;
    FailedEntry entry;
    entry.name = name;
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.modified = ModifiedOf(info);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const FailedEntry& a, const FailedEntry& b) {
    // Equal times fall back to the name, which keeps the order the same from call to call.
    return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
  });
  if (entries.size() > most) {
    entries.resize(most);
    listing.more = true;
  }
  // Notes are read after the cut, so at most `most` of them are opened. An entry that is itself a
  // note shows its own text; a note that cannot be read leaves its entry listed without one.
  for (FailedEntry& entry : entries) {
    const bool is_note = entry.name.ends_with(kNoteEnding);
    const std::string note_name = is_note ? entry.name : entry.name + std::string(kNoteEnding);
    if (files.count(note_name) == 0) continue;
    int error = 0;
    if (!ReadAt(dir.get(), note_name, kLongestNote, entry.note, entry.note_cut, error))
      entry.note.clear();
  }
  listing.entries = std::move(entries);
  return listing;
}

FailedFile ReadFailedFile(const std::string& folder, const std::string& name, std::size_t largest) {
  FailedFile file;
  if (!IsPlainFileName(name)) {
    file.result = FailedFile::Result::kBadName;
    file.problem = "not a plain file name";
    return file;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    file.result = errno == ENOENT ? FailedFile::Result::kMissing : FailedFile::Result::kFailed;
    file.problem = folder + ": " + std::strerror(errno);
    return file;
  }
  bool cut = false;
  int error = 0;
  if (!ReadAt(dir.get(), name, largest, file.bytes, cut, error)) {
    file.bytes.clear();
    // A symbolic link is refused as O_NOFOLLOW refuses it (ELOOP).
    file.result = error == ENOENT                     ? FailedFile::Result::kMissing
                  : error == ELOOP || error == EINVAL ? FailedFile::Result::kNotAFile
                                                      : FailedFile::Result::kFailed;
    file.problem = name + ": " + std::strerror(error);
    return file;
  }
  // The file is larger than allowed; the part already read is dropped so that no caller takes it
  // for the whole.
  if (cut) {
    file.bytes.clear();
    file.result = FailedFile::Result::kTooLarge;
    file.problem = name + " is larger than " + std::to_string(largest) + " bytes";
    return file;
  }
  file.result = FailedFile::Result::kRead;
  return file;
}

}  // namespace ermolux
