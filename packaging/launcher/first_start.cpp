/*
 * Chooses a program's working folder from the environment and fills it with default settings.
 * WorkingFolder only computes the path; PrepareWorkingFolder creates what is missing there, with
 * DefaultParameters supplying the settings and JobFolderLocation the job path inside them.
 * WriteDefaultFiles writes the same two files but replaces existing ones and takes the location
 * from its caller.
 */
#include "packaging/launcher/first_start.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "settings/param_file.h"
#include "text/code_page.h"

namespace ermolux::launch {

namespace fs = std::filesystem;

namespace {

// The width of param.ini's "[location]" value.
constexpr std::size_t kLocationWidth = 99;

// The converter box's "Xωρις" (no outside converter) in Windows-1253: with
// it no "[convert2]" line is written.
constexpr const char* kNoConverterText = "X\xF9\xF1\xE9\xF2";

// A variable that is set but empty counts as unset, so WorkingFolder moves on to the next one.
bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

void WriteVatFile(const fs::path& path) {
  if (WriteVatRates(kDefaultVatRates, path.string()) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

const char* ProcessEnvironment(const char* name) { return std::getenv(name); }

bool IsKnownProgram(const std::string& name) {
  return name == "ermolux" || name == "ermolux4vanta" || name == "ermolux4vanta1";
}

fs::path WorkingFolder(const std::string& program, const Environment& environment) {
  // Used as it stands, with no program name appended: all programs share this one folder when the
  // variable is set.
  if (const char* home = environment("ERMOLUX_HOME"); IsSet(home)) return fs::path(home);
  // A relative path is passed over, not refused, and HOME is tried next.
  if (const char* data = environment("XDG_DATA_HOME"); IsSet(data) && data[0] == '/')
    return fs::path(data) / "ermolux" / program;
  if (const char* home = environment("HOME"); IsSet(home))
    return fs::path(home) / ".local" / "share" / "ermolux" / program;
  throw std::runtime_error("neither ERMOLUX_HOME, XDG_DATA_HOME nor HOME is set");
}

std::string JobFolderLocation(const fs::path& working_folder) {
  const std::string utf8 = (fs::absolute(working_folder) / kJobFolderName).lexically_normal().string() + "/";
  // Converting back shows whether a character was lost on the way. The width is measured after
  // conversion, where a Greek letter takes one byte instead of two; 99 bytes with the final "/"
  // still fit, 100 fall back to the relative form.
  const std::string cp1253 = Utf8ToCp1253(utf8);
  if (Cp1253ToUtf8(cp1253) != utf8 || cp1253.size() > kLocationWidth)
    return std::string(kJobFolderName) + "/";
  return cp1253;
}

Parameters DefaultParameters(const std::string& location) {
  Parameters params;
  params.Port = "com1";
  params.Baud = "9600";
  params.file = "print";
  params.ecrt = "vorav";
  params.multi = "true";
  params.DLAY = "0";
  params.descpr = "true";
  params.CODEPR = "fals";
  params.comment = "true";
  params.curr = "0";
  params.keyboff = "fals";
  params.ddep = "fals";
  params.qua = "true";
  params.defacto = "no";
  params.location = location;
  return params;
}

Prepared PrepareWorkingFolder(const fs::path& folder, bool auto_start) {
  Prepared prepared;
  // create_directories returns true only when it made the directory, so a later start reports
  // false here.
  prepared.folder = fs::create_directories(folder);
  fs::create_directories(folder / kJobFolderName);

  const fs::path param_path = folder / kParamFileName;
  // symlink_status does not follow links, so even a link whose target is missing counts as present
  // and is left alone. Each file is tested by itself, so a deleted vats.dat comes back without
  // touching param.ini.
  if (!fs::exists(fs::symlink_status(param_path))) {
    WriteParameters(DefaultParameters(JobFolderLocation(folder)), auto_start, kDefaultRegisterType,
                    kNoConverterText, param_path.string());
    prepared.parameters = true;
  }
  const fs::path vat_path = folder / kVatFileName;
  if (!fs::exists(fs::symlink_status(vat_path))) {
    WriteVatFile(vat_path);
    prepared.vat_rates = true;
  }
  return prepared;
}

void WriteDefaultFiles(const fs::path& folder, const std::string& location) {
  fs::create_directories(folder);
  WriteParameters(DefaultParameters(location), false, kDefaultRegisterType, kNoConverterText,
                  (folder / kParamFileName).string());
  const fs::path vat_path = folder / kVatFileName;
  // remove does not throw when the file is absent, so a fresh folder passes through here as well.
  fs::remove(vat_path);
  WriteVatFile(vat_path);
}

}  // namespace ermolux::launch
