// The jobs set aside in the working folder's "failed/" as the station page
// shows them: each copy with its note ("NAME.note.txt" beside it), and one
// file of it to download. Only plain names inside the folder are read: no
// folder part, no "." or "..", no hidden file, and never through a symbolic
// link (neither "failed" itself nor a file in it).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ermolux {

struct FailedEntry {
  std::string name;  // the copy's file name (or a note's, when its copy is gone)
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};
  std::string note;       // the note's text ("" without one)
  bool note_cut = false;  // the note was longer than what is shown
};

struct FailedListing {
  std::vector<FailedEntry> entries;  // the latest first
  bool more = false;                 // more entries than were listed
  std::string problem;  // why the folder could not be read ("" none; a missing folder is empty)
};

// The newest `most` entries of `folder`.
FailedListing ListFailed(const std::string& folder, std::size_t most);

// A name that ListFailed could give: 1 to 255 bytes, no "/", no control
// character, not beginning with ".".
bool IsPlainFileName(std::string_view name);

struct FailedFile {
  enum class Result { kRead, kBadName, kMissing, kNotAFile, kTooLarge, kFailed };
  Result result = Result::kFailed;
  std::string bytes;
  std::string problem;
};

// The bytes of the file `name` in `folder`, at most `largest` of them.
FailedFile ReadFailedFile(const std::string& folder, const std::string& name, std::size_t largest);

}  // namespace ermolux
