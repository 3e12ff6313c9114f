// Files that the package installs for the programs to read: they live in
// share/ermolux beside the bin folder that holds the programs
// (/usr/share/ermolux for /usr/bin; the build tree is laid out the same way),
// so a program finds them wherever the package's tree was put.
#pragma once

#include <filesystem>
#include <string>

namespace ermolux {

// The folder of the running program's executable; empty when it cannot be told.
std::filesystem::path ProgramFolder();

// `name` in the installed share/ermolux folder that belongs to `program_folder`.
std::filesystem::path InstalledFile(const std::string& name,
                                    const std::filesystem::path& program_folder);

// The help text that the help entry opens: ermolux.txt of the working folder
// when there is one there (an installer's own), else the installed one; the
// working folder's name when neither is there (the viewer then says so).
std::filesystem::path HelpTextFile(const std::filesystem::path& working_folder,
                                   const std::filesystem::path& program_folder);

}  // namespace ermolux
