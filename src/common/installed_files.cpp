/*
 * Locates files by the place of the running executable instead of a fixed path.
 */
#include "common/installed_files.h"

#include <system_error>

namespace ermolux {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelpTextName = "ermolux.txt";

// The error_code overload makes a missing or unreachable path false instead of an exception.
bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

fs::path ProgramFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

fs::path InstalledFile(const std::string& name, const fs::path& program_folder) {
  // The ".." is resolved in the text alone: /usr/bin gives /usr/share/ermolux/NAME.
  return (program_folder / ".." / "share" / "ermolux" / name).lexically_normal();
}

fs::path HelpTextFile(const fs::path& working_folder, const fs::path& program_folder) {
  fs::path own = working_folder / kHelpTextName;
  if (IsFile(own)) return own;
  // With an empty folder the path would become relative to the current directory.
  if (!program_folder.empty()) {
    fs::path installed = InstalledFile(kHelpTextName, program_folder);
    if (IsFile(installed)) return installed;
  }
  return own;
}

}  // namespace ermolux
