/*
 * Stores a job's bytes and a Greek note about it as a pair of files in one folder. CopyToFailed
 * opens that folder through OpenWorkingSubfolder and from then on names files relative to the open
 * descriptor, so a path that changes meanwhile does not redirect the writes. It tries names until
 * both are free, then fills the files through WriteSynced, with the note's text from FormatNote.
 * Errors leave as Failure, and a pair that fails part-way is unlinked first.
 */
#include "ledger/failed_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/failure.h"
#include "link/exchange_trace.h"
#include "common/regular_file.h"
#include "common/whole_file.h"
#include "common/text_fields.h"

namespace ermolux {
namespace {

constexpr const char* kFolderName = "failed";
constexpr const char* kNoteSuffix = ".note.txt";

// Whole seconds in local time: two jobs in the same second, or in the hour repeated when clocks go
// back, can get the same stamp. CopyToFailed's numbering keeps them apart.
std::string LocalStamp(std::chrono::system_clock::time_point when, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Both formats in use fit: the longer gives 19 characters and the final zero. A format that
  // could pass 39 characters needs a larger buffer, as strftime then leaves its contents
  // undefined.
  char text[40];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::string BaseName(const std::string& path) {
  std::string name = FileNameOf(path);
  return name.empty() ? "job" : name;
}

}  // namespace

// The fsync covers the file's content, not its name in the folder; CopyToFailed syncs the folder
// for that. The descriptor stays open.
void WriteSynced(int fd, std::string_view bytes, const std::string& path) {
  WriteWhole(fd, bytes, path);
  if (::fsync(fd) != 0) throw FailureFromErrno(errno, "cannot sync " + path);
}

int OpenWorkingSubfolder(const std::string& working_folder, const char* name, const char* purpose) {
  Descriptor work(::open(working_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (work.get() < 0) throw FailureFromErrno(errno, "cannot open the working folder " + working_folder);
  const std::string shown = working_folder + "/" + name;
  // EEXIST is accepted whatever holds the name; the open below decides whether it is usable.
  if (::mkdirat(work.get(), name, 0755) != 0 && errno != EEXIST)
    throw FailureFromErrno(errno, "cannot create " + shown);
  // The flags make the open itself the check, so nothing can be swapped in between a test and its
  // use.
  int folder = ::openat(work.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) return folder;
  // Saved because fstatat may change errno. The stat only chooses a clearer message; when it
  // explains nothing, such as a real folder without read permission, the open's own error is
  // thrown.
  int err = errno;
  struct stat info {};
  if (::fstatat(work.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode))
      throw Failure(failure_number::kPathFileAccess,
                    shown + " is a symbolic link; no " + purpose + " is written through it");
    if (!S_ISDIR(info.st_mode))
      throw Failure(failure_number::kPathFileAccess, shown + " is not a folder");
  }
  throw FailureFromErrno(err, "cannot open " + shown);
}

std::string FormatNote(const FailureNote& note, std::chrono::system_clock::time_point when) {
  // Read by the shop's installer or owner: Greek, each command as the
  // register prints it beside the bytes that were sent.
  std::string text;
  text += "Εργασία: " + note.job_path + "\n";
  text += "Ώρα: " + LocalStamp(when, "%Y-%m-%d %H:%M:%S") + "\n";
  text += "Αποτέλεσμα: " + note.outcome + "\n";
  for (const NoteCommand& command : note.commands) {
    text += "Εντολή " + std::to_string(command.number) + " «" + RegisterTextToGreek(command.command) +
            "» (" + EscapeBytes(command.command) + "): ";
    // The order matters: a refusal is reported as such whatever `answers` holds, and 0 or 1
    // answers without a refusal reads as unanswered.
    if (command.refused) {
      text += "απορρίφθηκε, σφάλμα " + std::to_string(command.error);
    } else if (command.answers > 1) {
      text += "η ταμειακή απάντησε " + std::to_string(command.answers) + " φορές";
    } else {
      text += "χωρίς απάντηση";
    }
    if (!command.text.empty()) text += ": " + command.text;
    text += "\n";
  }
  if (!note.detail.empty()) text += note.detail + "\n";
  return text;
}

FailedCopy CopyToFailed(const std::string& working_folder, const std::string& job_path,
                        std::string_view bytes, const FailureNote& note,
                        std::chrono::system_clock::time_point when) {
  Descriptor folder(OpenWorkingSubfolder(working_folder, kFolderName, "copy of a failed job"));
  const std::string shown_folder = working_folder + "/" + kFolderName + "/";
  const std::string stamp = LocalStamp(when, "%Y%m%d-%H%M%S");
  const std::string name = BaseName(job_path);
  // Ends at the first n for which both names are free, or at an error other than EEXIST.
  for (int n = 1;; ++n) {
    const std::string copy_name =
        n == 1 ? stamp + "-" + name : stamp + "-" + std::to_string(n) + "-" + name;
    const std::string note_name = copy_name + kNoteSuffix;
    // Creating the file is also the test for a free name, so two processes running at once cannot
    // both take it.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Descriptor copy(::openat(folder.get(), copy_name.c_str(), kCreate, 0644));
    if (copy.get() < 0 && errno == EEXIST) continue;
    if (copy.get() < 0) throw FailureFromErrno(errno, "cannot create " + shown_folder + copy_name);
    Descriptor note_file(::openat(folder.get(), note_name.c_str(), kCreate, 0644));
    if (note_file.get() < 0) {
      // Saved before unlinkat can change it. The copy just created is removed so that no copy
      // stays without its note.
      int err = errno;
      ::unlinkat(folder.get(), copy_name.c_str(), 0);
      if (err == EEXIST) continue;  // a note of that name is there already: take the next name
      throw FailureFromErrno(err, "cannot create " + shown_folder + note_name);
    }
    // Both files were created by this call, so the removal on failure cannot touch another job's
    // pair.
    try {
      WriteSynced(copy.get(), bytes, shown_folder + copy_name);
      WriteSynced(note_file.get(), FormatNote(note, when), shown_folder + note_name);
    } catch (...) {
      ::unlinkat(folder.get(), copy_name.c_str(), 0);
      ::unlinkat(folder.get(), note_name.c_str(), 0);
      throw;
    }
    ::fsync(folder.get());
    return {shown_folder + copy_name, shown_folder + note_name};
  }
}

}  // namespace ermolux
