// The "failed" folder in the working folder: a copy of each job that ended
// with refused or unanswered commands (or could not be finished), with a
// short text note beside it that says what happened.
//
// The folder is opened without following symbolic links: a link named
// "failed" (or a "failed" that is not a folder) is refused with a message, so
// a copy is never written wherever a link points. Copies are created with
// O_EXCL and never overwrite each other: a copy is named after the time and
// the job ("20261213-220501-print.1"), and a name already taken gets a number
// ("20261213-220501-2-print.1"). The note is the copy's name with ".note.txt".
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace ermolux {

// One command of the job that went wrong, as the note shows it.
struct NoteCommand {
  int number = 0;        // its number in the job, from 1
  std::string command;   // the bytes sent (shown with \xHH for bytes outside printable ASCII)
  bool refused = false;  // refused by the register; otherwise unanswered (or keyed twice)
  int error = 0;         // the register's error number when refused
  std::string text;      // the error's text as the operator saw it (UTF-8, Greek)
  int answers = 0;       // above 1: acknowledged by that many answers, possibly keyed twice
};

struct FailureNote {
  std::string job_path;  // where the job came from
  std::string outcome;   // Greek: kNotePrintedWithFailures or kNoteSetAside
  std::vector<NoteCommand> commands;
  std::string detail;  // anything else worth saying; may be empty
};

// How the job ended, as the note says it.
inline constexpr const char* kNotePrintedWithFailures = "τυπώθηκε με αποτυχίες";
inline constexpr const char* kNoteSetAside = "μπήκε στην άκρη, δεν τυπώθηκε (ξανά)";

// The note's text (UTF-8, Greek, one fact a line, ending in a line end).
std::string FormatNote(const FailureNote& note, std::chrono::system_clock::time_point when);

struct FailedCopy {
  std::string copy_path;
  std::string note_path;
};

// Copies `bytes` (the job file's content as it was read) into `failed/` in
// `working_folder` (created when missing), with the note beside it; both
// are synced to disk. Throws Failure: 75 with a message for a "failed" that is
// a symbolic link or not a folder, the errno's number otherwise.
FailedCopy CopyToFailed(const std::string& working_folder, const std::string& job_path,
                        std::string_view bytes, const FailureNote& note,
                        std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Writes every byte to `fd` and syncs it; throws Failure naming `path`.
void WriteSynced(int fd, std::string_view bytes, const std::string& path);

// Opens the folder `name` in `working_folder` (created when missing) without
// following a symbolic link; throws Failure (75 for a link or a file of
// that name, saying that no `purpose` is written through it; the errno's
// number otherwise). The caller closes the descriptor.
int OpenWorkingSubfolder(const std::string& working_folder, const char* name, const char* purpose);

}  // namespace ermolux
