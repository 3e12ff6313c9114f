/*
 * Checks a working folder's settings and prints the result as a report with an exit status.
 * CheckSettings passes one Findings collector through the checks; the parameters read from
 * param.ini feed the job folder and port checks, while the VAT and intake checks need only the
 * input and run even when param.ini is unusable. Each check adds its own findings and does not
 * throw for the failures it expects, so one bad file does not hide the next. ReportSettingsCheck
 * then turns the list into text, and only problems change the status it returns.
 */
#include "station/settings_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/edition.h"
#include "common/failure.h"
#include "common/text_fields.h"
#include "common/whole_file.h"
#include "intake/intake_settings.h"
#include "jobfolder/job_files.h"
#include "link/port_for_name.h"
#include "link/port_list.h"
#include "link/serial_port.h"
#include "settings/param_file.h"
#include "settings/vat_file.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;

// The station's messages for a port (the texts of the device link's boxes).
constexpr const char* kOpenFailedText = "Πρόβλημα στην Θύρα :";
constexpr const char* kSetUpFailedText = "Πρόβλημα στο Set-Up τής Θύρας :";
// What the operator sees at a sale whose rate no VAT category holds.
constexpr const char* kUnknownVatCategory = "Ανύπαρκτη κατηγορία ΦΠΑ";

// Rates lie back to back, eight bytes each, so five categories take 40 bytes. Only a shorter file
// is reported; extra bytes pass without a finding.
constexpr std::size_t kRateBytes = 8;
constexpr std::size_t kVatFileBytes = kRateBytes * kVatCategories;

// Keeps findings in the order they are added, which is also the order of the report, so the
// sequence of the checks decides what the installer reads first.
class Findings {
 public:
  void Fine(const std::string& subject, const std::string& text) {
    Add(FindingLevel::kFine, subject, text, {});
  }
  void Note(const std::string& subject, const std::string& text) {
    Add(FindingLevel::kNote, subject, text, {});
  }
  void Problem(const std::string& subject, const std::string& text, const std::string& shown = {}) {
    Add(FindingLevel::kProblem, subject, text, shown);
  }
  // Moves the list out, so it is called once, after the last check.
  std::vector<SettingsFinding> Take() { return std::move(list_); }

 private:
  void Add(FindingLevel level, const std::string& subject, const std::string& text,
           const std::string& shown) {
    list_.push_back({level, subject, text, shown});
  }
  std::vector<SettingsFinding> list_;
};

// A file of the working folder, named as the station names it when the
// folder is the current one.
std::string FileIn(const std::string& folder, const char* name) {
  // Joining "." and "param.ini" would give "./param.ini"; the special case keeps the bare name.
  // Another folder, such as "/srv/a", gives "/srv/a/param.ini".
  return folder == "." ? std::string(name) : (fs::path(folder) / name).string();
}

// A relative path counts from the folder being checked, not from the process's current directory:
// "jobs" with folder "/srv/a" becomes "/srv/a/jobs".
fs::path InFolder(const std::string& folder, const std::string& path) {
  const fs::path given(path);
  return given.is_absolute() ? given : fs::path(folder) / given;
}

std::string Rate(double rate) {
  char text[32];
  // %g drops trailing zeros, so 24.0 is written "24" and 6.5 stays "6.5". Its six significant
  // digits fit the buffer for any double, infinities and NaN included.
  std::snprintf(text, sizeof text, "%g", rate);
  return text;
}

// Why a device may not be opened, and whether joining its group helps: only
// a group other than root's that may read and write it.
std::string PermissionText(const std::string& device) {
  const UserGroups user = UserGroups::Current();
  const DeviceAccess access = DeviceAccessFor(device, user);
  switch (access.remedy) {
    case DeviceAccess::Remedy::kJoinGroup:
      return "permission denied; add the user to the group " + access.group + " (sudo usermod -aG " +
             access.group + " " + (user.user.empty() ? "USER" : user.user) + ") and log in again";
    // A running session keeps the groups it had at login, so a membership added later has no
    // effect until the next one.
    case DeviceAccess::Remedy::kLogInAgain:
      return "permission denied; the user joined the device's group after logging in: log out and in "
             "again";
    case DeviceAccess::Remedy::kNone:
      break;
  }
  return "permission denied; joining a group would not help (the device's group is root, its mode lets "
         "no "
         "group open it, or the user holds its group already)";
}

std::optional<Parameters> CheckParamFile(const SettingsCheckInput& input, Findings& findings) {
  const std::string path = FileIn(input.folder, kParamFileName);
  ParamReadResult read;
  try {
    // The same reader mode as Station::StartUp uses, so a failure here is one that would also end
    // the station's start.
    read = ReadParameters(ParamReader::StartUp, path);
  } catch (const Failure& failure) {
    findings.Problem(kParamFileName,
                     "cannot be used: " + failure.description() + " (error " +
                         std::to_string(failure.number()) + ")",
                     FailureBoxText(failure));
    // Without parameters there is no job folder or port to look at; the empty result makes
    // CheckSettings skip both.
    return std::nullopt;
  }
  const Parameters& p = read.params;
  // Only the exact text "true" counts as print-manager mode here; any other value is reported as
  // single-job mode.
  const bool print_manager = p.multi == "true";
  findings.Fine(kParamFileName, "port " + Cp1253ToUtf8(p.Port) + ", " + Trim(p.Baud) + " baud, " +
                                    (print_manager ? "print-manager mode" : "single-job mode") +
                                    ", register type " +
                                    (p.ecrt.empty() ? "none" : Cp1253ToUtf8(p.ecrt)));
  if (!print_manager)
    findings.Note(kParamFileName, "single-job mode: the program prints one job and ends");
  if (RegisterFamilyOf(p.ecrt).description_last_column == 0)
    findings.Note(kParamFileName, "the register type prints no item descriptions (vorav and pos21 do)");
  if (!read.auto_start)
    findings.Note(kParamFileName,
                  "automatic start is off ([AutoStar]=no): printing begins at the start button");
  return p;
}

void CheckJobFolder(const SettingsCheckInput& input, const Parameters& settings, Findings& findings) {
  const std::string location = LocalPath(NameForFileSystem(settings.location));
  // An empty [location] stands for the working folder itself.
  const fs::path folder = InFolder(input.folder, location.empty() ? "." : location);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    findings.Problem("job folder", folder.string() + " ([location]) does not exist");
    return;
  }
  // Creating and deleting files in a folder takes both write and search permission on it. access()
  // tests the real user and leaves the reason in errno for the message.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    findings.Problem("job folder", folder.string() + " ([location]) may not be written by this user: " +
                                       std::strerror(errno));
    return;
  }
  findings.Fine("job folder", folder.string());
}

// Goes from name to address, then opens, sets the line and closes. Each step needs the one before
// it, so the first failure is the only port finding.
void CheckPort(const Parameters& settings, Findings& findings) {
  const std::string& name = settings.Port;
  const std::string shown_name = Cp1253ToUtf8(name);
  const std::string address = PortAddressForName(name);
  const std::string opened_text = std::string(kOpenFailedText) + shown_name;
  if (address.empty()) {
    findings.Problem("port",
                     "\"" + shown_name +
                         "\" names no device (com1 to com9, a device path or tcp://HOST:PORT)",
                     opened_text);
    return;
  }
  // The address is added in brackets only when it differs from the name, so a device path given
  // directly is not written twice.
  const std::string named = address == name ? shown_name : shown_name + " (" + address + ")";
  std::unique_ptr<Port> port = MakePortForName(name);
  if (!port->Open(address)) {
    // Copied at once, because the calls that follow may change errno before it is compared.
    const int err = errno;
    std::string why = port->OpenFailure(err);
    // These causes have a remedy the installer can act on, so their texts replace the port's own
    // description of the failure.
    if (err == EBUSY) why = "another program holds it (a station already running?)";
    if (err == EACCES || err == EPERM) why = PermissionText(address);
    findings.Problem("port", named + " cannot be opened: " + why, opened_text);
    return;
  }
  const std::optional<speed_t> speed = SpeedFromBaudText(settings.Baud);
  // A baud text that gives no speed skips SetLine and ends in the same finding as a speed the port
  // turns down.
  const bool set_up = speed && port->SetLine(*speed);
  // Closed before the result is judged, so that neither outcome leaves the port held against a
  // station started next.
  port->Close();
  if (!set_up) {
    findings.Problem("port",
                     named + " opens, but cannot be set to \"" + Trim(settings.Baud) +
                         "\" baud ([baud])",
                     std::string(kSetUpFailedText) + shown_name);
    return;
  }
  findings.Fine("port", named + " opens at " + Trim(settings.Baud) + " baud (nothing was sent)");
}

void CheckVatFile(const SettingsCheckInput& input, Findings& findings) {
  const std::string path = FileIn(input.folder, kVatFileName);
  struct stat info {};
  // stat comes before the read so that a missing file, whose effect is known, is told apart from
  // one that cannot be reached. It follows symbolic links, so a link to an ordinary file passes.
  if (::stat(path.c_str(), &info) != 0) {
    findings.Problem(
        kVatFileName,
        errno == ENOENT
            ? "missing: every VAT category reads 0 %, so a sale at any other rate is not printed"
            : std::string("cannot be read: ") + std::strerror(errno),
        kUnknownVatCategory);
    return;
  }
  // Opening a named pipe for reading could wait endlessly for a writer, so anything but an
  // ordinary file stops here.
  if (!S_ISREG(info.st_mode)) {
    findings.Problem(kVatFileName, "is not an ordinary file");
    return;
  }
  std::string bytes;
  try {
    bytes = ReadFileBytes(path);
  } catch (const Failure& failure) {
    findings.Problem(kVatFileName, "cannot be read: " + failure.description());
    return;
  }
  const VatRates rates = VatRatesFromBytes(bytes);
  std::string listed;
  // Cleared instead of returning, so that every bad category is listed along with a short file;
  // the rates are called fine only if it is still set.
  bool usable = true;
  for (int category = 1; category <= kVatCategories; ++category) {
    const double rate = rates[static_cast<std::size_t>(category - 1)];
    // NaN compares false with both limits and would pass them, hence the separate isfinite test.
    // The limits 0 and 100 are themselves accepted.
    if (!std::isfinite(rate) || rate < 0 || rate > 100) {
      findings.Problem(kVatFileName, "the rate of category " + std::to_string(category) + " (" +
                                         Rate(rate) + ") is not a percentage");
      usable = false;
    }
    listed += (category > 1 ? ", " : "") + Rate(rate);
  }
  // Only complete rates count: 20 bytes hold two (20 / 8 = 2), so categories 3 to 5 are named as
  // reading 0. An empty file names 1 to 5.
  if (bytes.size() < kVatFileBytes) {
    findings.Problem(kVatFileName,
                     "holds " + std::to_string(bytes.size()) + " of its " +
                         std::to_string(kVatFileBytes) + " bytes: categories " +
                         std::to_string(bytes.size() / kRateBytes + 1) + " to " +
                         std::to_string(kVatCategories) + " read as 0",
                     kUnknownVatCategory);
    usable = false;
  }
  if (!usable) return;
  findings.Fine(kVatFileName, "rates " + listed + " % (categories 1 to 5)");
  bool all_zero = true;
  for (double rate : rates) all_zero = all_zero && rate == 0;
  if (all_zero) findings.Note(kVatFileName, "every rate is 0: only sales at 0 % are printed");
}

// Ends in one of three ways: a problem in the settings, no intake asked for, which is only a note,
// or the address it would listen on. The problem is tested first, since settings are used only
// without one.
void CheckIntake(const SettingsCheckInput& input, Findings& findings) {
  const IntakeSettingsRead read =
      ReadIntakeSettings(FileIn(input.folder, kIntakeSettingsFile), input.http_override);
  if (!read.problem.empty()) {
    findings.Problem(kIntakeSettingsFile, read.problem + "; the HTTP intake stays off");
    return;
  }
  if (!read.settings) {
    findings.Note(kIntakeSettingsFile,
                  "no HTTP intake (no listen line, ERMOLUX_HTTP unset): jobs come from the "
                  "job folder only");
    return;
  }
  const IntakeSettings& s = *read.settings;
  // Only whether a token hash is set goes into the report, not the hash itself.
  findings.Fine(kIntakeSettingsFile, "HTTP intake on " + s.host + ":" + std::to_string(s.port) +
                                         (s.token_sha256.empty() ? ", no token" : ", token required"));
}

// The words are padded to the seven letters of "problem", so the subjects line up in the report.
const char* LevelWord(FindingLevel level) {
  switch (level) {
    case FindingLevel::kFine:
      return "fine   ";
    case FindingLevel::kNote:
      return "note   ";
    case FindingLevel::kProblem:
      break;
  }
  return "problem";
}

// A message box's text on one line, as the headless face writes it.
std::string OneLine(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // A CR LF pair counts as one break, so "a\r\nb" becomes "a / b". A lone CR or LF is a break
      // of its own, and two in a row give two separators.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += " / ";
    } else {
      line += text[i];
    }
  }
  return line;
}

}  // namespace

std::vector<SettingsFinding> CheckSettings(const SettingsCheckInput& input) {
  Findings findings;
  if (const std::optional<Parameters> settings = CheckParamFile(input, findings)) {
    CheckJobFolder(input, *settings, findings);
    CheckPort(*settings, findings);
  }
  CheckVatFile(input, findings);
  CheckIntake(input, findings);
  return findings.Take();
}

int ReportSettingsCheck(const std::vector<SettingsFinding>& findings, const std::string& folder,
                        std::ostream& out) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and accepts a missing rest, so "."
  // is shown as a full path. If it fails, the folder is written as given.
  const fs::path shown_folder = fs::weakly_canonical(fs::absolute(folder), error);
  out << "Settings in " << (error ? folder : shown_folder.string()) << ":\n";
  int problems = 0;
  for (const SettingsFinding& finding : findings) {
    // Notes are printed but not counted, so a folder with notes alone still ends with status 0.
    if (finding.level == FindingLevel::kProblem) ++problems;
    out << "  " << LevelWord(finding.level) << "  " << finding.subject << ": " << finding.text << "\n";
    if (!finding.shown.empty())
      out << "           the station shows: " << OneLine(finding.shown) << "\n";
  }
  if (problems == 0) {
    out << "The settings are usable.\n";
  } else {
    out << problems << (problems == 1 ? " problem" : " problems")
        << ": the station cannot work as these settings mean it to.\n";
  }
  out.flush();
  return problems == 0 ? 0 : 1;
}

int RunSettingsCheck(std::ostream& out) {
  SettingsCheckInput input;
  // Null when the variable is unset. The pointer refers to the environment's own text, so the
  // environment must not be changed while the check runs. The folder keeps its default, the
  // current directory.
  input.http_override = std::getenv("ERMOLUX_HTTP");
  return ReportSettingsCheck(CheckSettings(input), input.folder, out);
}

}  // namespace ermolux
