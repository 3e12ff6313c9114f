/*
 * Keeps the copies of jobs as files whose names carry all the state: six leading digits give the
 * order, and a prefix separates copies to be printed again from those merely kept. Keep adds a
 * file, Voided renames the kept ones with the prefix, and Closed and Reprinted delete. The folder
 * is read afresh on each listing, so nothing has to be restored after a restart.
 */
#include "ledger/receipt_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/failure.h"
#include "common/log.h"
#include "common/regular_file.h"
#include "common/whole_file.h"
#include "ledger/failed_folder.h"

namespace ermolux {
namespace {

constexpr const char* kReprintPrefix = "reprint-";
constexpr const char* kPurpose = "copy of a job in an open receipt";

// The order number of a copy's name ("000012-print.1", "reprint-000012-print.1").
int OrderOf(std::string_view name) {
  // The prefix goes first, so both forms of a name give the same number.
  if (name.starts_with(kReprintPrefix)) name.remove_prefix(std::string_view(kReprintPrefix).size());
  int order = 0;
  for (char c : name.substr(0, 6)) {
    // 0 means "not a copy", and Names skips such files; "000012-print.1" gives 12.
    if (c < '0' || c > '9') return 0;
    order = order * 10 + (c - '0');
  }
  return order;
}

}  // namespace

ReceiptChain::ReceiptChain(std::string working_folder) : folder_(std::move(working_folder)) {}

std::vector<std::string> ReceiptChain::Names(bool reprints) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir((folder_ + "/" + kFolderName).c_str());
  // A folder that cannot be opened reads as holding no copies.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.starts_with('.') || OrderOf(name) == 0) continue;
    if (name.starts_with(kReprintPrefix) == reprints) names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order, and reprints must follow the order of the jobs.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return OrderOf(a) < OrderOf(b); });
  return names;
}

std::vector<std::string> ReceiptChain::Paths(bool reprints) const {
  std::vector<std::string> paths;
  for (const std::string& name : Names(reprints))
    paths.push_back(folder_ + "/" + kFolderName + "/" + name);
  return paths;
}

void ReceiptChain::Keep(const std::string& job_path, std::string_view bytes) {
  Descriptor folder(OpenWorkingSubfolder(folder_, kFolderName, kPurpose));
  int last = 0;
  // Copies waiting for a reprint count too: with 000003 kept and reprint-000005 waiting, the next
  // number is 6.
  for (bool reprints : {false, true})
    for (const std::string& name : Names(reprints)) last = std::max(last, OrderOf(name));
  std::string base = FileNameOf(job_path);
  if (base.empty()) base = "job";
  for (int order = last + 1;; ++order) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", order);
    const std::string name = std::string(number) + "-" + base;
    Descriptor copy(::openat(folder.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // O_EXCL refuses a name already taken, so the next number is tried instead of overwriting a
    // copy.
    if (copy.get() < 0 && errno == EEXIST) continue;
    const std::string shown = folder_ + "/" + kFolderName + "/" + name;
    if (copy.get() < 0) throw FailureFromErrno(errno, "cannot create " + shown);
    // A copy written only in part is removed before the failure goes on, or Names would later list
    // it as a whole job.
    try {
      WriteSynced(copy.get(), bytes, shown);
    } catch (...) {
      ::unlinkat(folder.get(), name.c_str(), 0);
      throw;
    }
    ::fsync(folder.get());
    return;
  }
}

void ReceiptChain::Closed() {
  const std::string folder = folder_ + "/" + kFolderName + "/";
  bool removed = false;
  for (const std::string& name : Names(false)) removed |= ::unlink((folder + name).c_str()) == 0;
  if (removed) SyncFolderOf(folder + ".");
}

void ReceiptChain::Voided() {
  const std::string folder = folder_ + "/" + kFolderName + "/";
  const std::vector<std::string> names = Names(false);
  // The number stays in the new name, so order survives the rename; one failed rename is logged
  // and the others still go ahead.
  for (const std::string& name : names)
    if (::rename((folder + name).c_str(), (folder + kReprintPrefix + name).c_str()) != 0)
      LogEvent("cannot mark " + folder + name + " to be printed again", LogPriority::Error);
  if (!names.empty()) SyncFolderOf(folder + ".");
}

void ReceiptChain::Reprinted(const std::string& path) {
  // If the delete fails, the copy stays listed among the reprints.
  if (::unlink(path.c_str()) == 0) SyncFolderOf(path);
}

}  // namespace ermolux
