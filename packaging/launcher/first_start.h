// The first start of a program on a desktop: a working folder of the user's
// own for each program, laid down with default settings when it is first
// used. The programs themselves read param.ini and vats.dat from their
// working directory and never create them; this is what does.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "settings/parameters.h"
#include "settings/vat_file.h"

namespace ermolux::launch {

// Looks an environment variable up; nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// The process's own environment.
const char* ProcessEnvironment(const char* name);

// The programs that the launcher starts.
bool IsKnownProgram(const std::string& name);

// The working folder of `program`: $ERMOLUX_HOME when set and not empty,
// else $XDG_DATA_HOME/ermolux/<program> when XDG_DATA_HOME is an absolute
// path, else $HOME/.local/share/ermolux/<program>. Throws std::runtime_error
// when none of them is set.
std::filesystem::path WorkingFolder(const std::string& program, const Environment& environment);

// The folder inside the working folder where the host application drops
// its print files.
inline constexpr const char* kJobFolderName = "jobs";

// The value of param.ini's "[location]" key for the job folder inside
// `working_folder`: its absolute path with a final "/", in Windows-1253 as
// param.ini keeps texts; "jobs/" (relative to the working directory, where
// the program runs) when the path has characters that Windows-1253 lacks or
// is longer than the key's 99 columns.
std::string JobFolderLocation(const std::filesystem::path& working_folder);

// The settings of a first start: print-manager mode, com1 at 9600, the job
// file "print" in `location`, a VoravPos register, descriptions and comments
// printed, quantities printed, no item codes, payment in the main currency.
Parameters DefaultParameters(const std::string& location);

// The register type box's text for the default settings.
inline constexpr const char* kDefaultRegisterType = "VoravPos";

// The current Greek VAT rates of categories 1 to 5.
inline constexpr VatRates kDefaultVatRates = {24, 13, 6, 0, 0};

// What PrepareWorkingFolder laid down.
struct Prepared {
  bool folder = false;      // the working folder was created
  bool parameters = false;  // param.ini was written
  bool vat_rates = false;   // vats.dat was written
};

// Creates the working folder and its job folder when missing, and writes
// param.ini (DefaultParameters, the automatic start as given) and vats.dat
// (kDefaultVatRates) where they are missing. Files that exist are left as
// they are. Throws std::runtime_error or ermolux::Failure on a failure.
Prepared PrepareWorkingFolder(const std::filesystem::path& folder, bool auto_start);

// Writes the default param.ini (with `location`) and vats.dat into
// `folder`, replacing what is there: the default files that the package
// ships.
void WriteDefaultFiles(const std::filesystem::path& folder, const std::string& location);

}  // namespace ermolux::launch
