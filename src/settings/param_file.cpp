#include "settings/param_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/regular_file.h"
#include "common/text_fields.h"
#include "settings/settings_check.h"

namespace ermolux {
namespace {

// One key of param.ini: the text a line begins with, the value's start column
// (counted from 1) and width, and the field that receives it (none for
// "[code]", which is read and dropped).
struct KeySpec {
  std::string_view key;
  std::size_t column;
  std::size_t width;
  std::string Parameters::*field;
};

// In the order in which every line is tested.
constexpr std::array<KeySpec, 17> kKeys = {{
    {"[port]", 8, 4, &Parameters::Port},
    {"[baud]", 8, 5, &Parameters::Baud},
    {"[file]", 8, 30, &Parameters::file},
    {"[code]", 8, 3, nullptr},
    {"[ecrt]", 8, 5, &Parameters::ecrt},
    {"[multi type]", 14, 4, &Parameters::multi},
    {"[time]", 8, 5, &Parameters::DLAY},
    {"[print_desc]", 14, 4, &Parameters::descpr},
    {"[print_code]", 14, 6, &Parameters::CODEPR},
    {"[comments]", 12, 4, &Parameters::comment},
    {"[currency]", 12, 1, &Parameters::curr},
    {"[convert2]", 12, 12, &Parameters::convert2},
    {"[keyb_off]", 12, 4, &Parameters::keyboff},
    {"[dir_depa]", 12, 4, &Parameters::ddep},
    {"[quantity]", 12, 4, &Parameters::qua},
    {"[Defacto_]", 12, 2, &Parameters::defacto},
    {"[location]", 12, 99, &Parameters::location},
}};

constexpr std::string_view kDefactoKey = "[Defacto_]";
constexpr std::string_view kAutoStartLine = "[AUTOSTAR]=YES";

// Splits the file into lines: CR or CR LF ends a line, a lone LF stays part of
// the line; in a file without any CR (written on Linux) LF ends a line. A
// last line without an end counts when it holds anything.
std::vector<std::string> SplitLines(const std::string& bytes) {
  const char end = bytes.find('\r') == std::string::npos ? '\n' : '\r';
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == end) {
      lines.push_back(line);
      line.clear();
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A port named by its device path or its network address, kept as typed.
bool IsDeviceName(const std::string& port) { return port.starts_with("/") || port.starts_with("tcp:"); }

bool StartsWith(const std::string& line, std::string_view key) {
  return line.size() >= key.size() && std::string_view(line).substr(0, key.size()) == key;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

bool IsAutoStartLine(const std::string& line) {
  std::string head = line.substr(0, kAutoStartLine.size());
  for (char& c : head) c = AsciiUpper(c);
  return head == kAutoStartLine;
}

// Windows-1253 bytes of "Xωρις" (Latin X): the converter box's text for none.
constexpr std::string_view kNoConverter = "X\xF9\xF1\xE9\xF2";

}  // namespace

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  auto fail = [&](int err) {
    ::unlink(temporary.c_str());
    return FailureFromErrno(err, path);
  };
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FailureFromErrno(errno, path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw fail(err);
    }
    done += static_cast<std::size_t>(put);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    throw fail(err);
  }
  if (::close(fd) != 0) throw fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) throw fail(errno);
}

ParamReadResult ParseParameters(ParamReader caller, const std::string& bytes) {
  ParamReadResult result;
  const std::vector<std::string> lines = SplitLines(bytes);
  for (const std::string& line : lines) {
    for (const KeySpec& spec : kKeys) {
      if (spec.key == kDefactoKey && caller == ParamReader::StartUp) continue;
      if (!StartsWith(line, spec.key)) continue;
      std::string value = Mid(line, spec.column, spec.width);
      // A device path ("/dev/serial/by-id/...") or a converter's address
      // ("tcp://...") is longer than the four columns of "com1": the rest of
      // the line is the name. A "comN" name reads as ever.
      if (spec.field == &Parameters::Port && IsDeviceName(value))
        value = TrimRight(Mid(line, spec.column, std::string::npos));
      if (spec.field != nullptr) result.params.*spec.field = std::move(value);
    }
    if (caller != ParamReader::Polling && IsAutoStartLine(line)) result.auto_start = true;
  }
  if (caller == ParamReader::Dialog && !lines.empty()) {
    const std::string& last = lines.back();
    result.defacto_last_line = StartsWith(last, kDefactoKey) && Mid(last, 12, 2) == "ye";
  }
  return result;
}

std::string ReadParamFileBytes(const std::string& path) {
  return ReadRegularFile(path, Links::kFollow, kLargestParamFile).bytes;
}

ParamReadResult ReadParameters(ParamReader caller, const std::string& path) {
  ParamReadResult result = ParseParameters(caller, ReadParamFileBytes(path));
  // Start-up opens the port next: a file without a readable port or baud
  // rate (empty, binary, cut off) ends the program here, with words that
  // name the file and the key.
  if (caller == ParamReader::StartUp)
    if (auto problem = StartUpSettingsProblem(result.params, path))
      throw Failure(kUnusableParamFile, *problem);
  return result;
}

ProgrammingSettings ParseProgrammingParameters(const std::string& bytes) {
  ProgrammingSettings settings;
  for (const std::string& line : SplitLines(bytes)) {
    if (StartsWith(line, "[file] ")) settings.file = Trim(Mid(line, 8, 12));
    if (StartsWith(line, "[location]")) settings.location = Trim(Mid(line, 12, 255));
    if (StartsWith(line, "[multi type]") && Mid(line, 14, 4) == "true") settings.print_manager = true;
  }
  return settings;
}

ProgrammingSettings ReadProgrammingParameters(const std::string& path) {
  return ParseProgrammingParameters(ReadParamFileBytes(path));
}

std::string ParamFileDate(const std::tm& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", (date.tm_mon + 1) % 100, date.tm_mday % 100,
                (date.tm_year + 1900) % 10000);
  return text;
}

std::string ParamFileDateToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return ParamFileDate(local);
}

std::string RegisterTypeValue(const std::string& register_type_text) {
  const std::string type = Lower(register_type_text);
  if (type == "mikropos") return "mikro";
  // The list's "VoravPos" item: without this the VoravPos family would be
  // saved as no type at all, and receipts would lose their descriptions.
  if (type == "voravpos") return "vorav";
  if (type == "pos21" || type == "poseidon 21") return "pos21";
  if (type == "tec  fiscal printer") return "TECFP";
  return std::string();
}

std::string ComposeParameters(const Parameters& params, bool auto_start,
                              const std::string& register_type_text, const std::string& converter_text,
                              const std::string& date) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out.append(text);
    out.append("\r\n");
  };
  auto flag = [](const std::string& value) { return value == "true"; };

  line("# Set up for ermolux program");
  line("Created by  Ermolux on " + date);
  line("# Serial port setup. This can be Com1 or Com2,Com3,Com4 ");
  line("[port] " + (IsDeviceName(params.Port) ? params.Port : Lower(params.Port)));
  line("# Baud rate setup. This usually is 9600. Valid baude rates are : 19200,9600");
  line("# 4800,2400,1200. It can go low as 120 but with not tested results.");
  line("[baud] " + Lower(params.Baud));
  line("# The file that the main application is exchanging data with ermonet.");
  line("# Depending on the application this can be managed to process receipts in a row.");
  line("# Setup the application to generate  \\myapp\\print.1 and ermolax will");
  line("# try to see if pending receipts are in files \\myapp\\print.2 ... print.10");
  line("# This has also to do with [multi type] on or off");
  line("[file] " + params.file);
  line("");
  line("# yes or no Depending on type structure");
  line("[code] no");
  line("# Type of machine");
  const std::string type = RegisterTypeValue(register_type_text);
  if (!type.empty()) line("[ecrt] " + type);
  line(flag(params.multi) ? "[multi type] true" : "[multi type] false");
  line("[time] 0");
  line("[subtotal] yes");
  line(flag(params.descpr) ? "[print_desc] true" : "[print_desc] false");
  if (params.CODEPR == "true A") {
    line("[print_code] true A");
  } else if (params.CODEPR == "true N") {
    line("[print_code] true N");
  } else {
    line("[print_code] falseN");
  }
  line(flag(params.comment) ? "[comments] true" : "[comments] false");
  if (params.curr == "0" || params.curr == "1" || params.curr == "2") line("[currency]=" + params.curr);
  if (converter_text != kNoConverter) line("[convert2]=" + converter_text);
  line(flag(params.keyboff) ? "[keyb_off]=true " : "[keyb_off]=false");
  line(flag(params.ddep) ? "[dir_depa]=true" : "[dir_depa]=false");
  line(flag(params.qua) ? "[quantity]=true" : "[quantity]=false");
  line(auto_start ? "[AutoStar]=yes" : "[AutoStar]=no");
  line("################################");
  line("# Customer Specific Parameters #");
  line("################################");
  line(params.defacto == "ye" ? "[Defacto_]=yes" : "[Defacto_]=no");
  line("[location] " + params.location);
  line("# End of parameter file #");
  return out;
}

std::string ReplacePortSetting(const std::string& bytes, const std::string& port) {
  constexpr std::string_view kPortKey = "[port]";
  const std::string line = std::string(kPortKey) + " " + port;
  std::string out;
  bool replaced = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // A line's text ends at CR (CR LF) as the reader reads it; a LF ends the
    // text too, so a file written with LF line ends keeps its other lines.
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    if (std::string_view(bytes).substr(start, end - start).starts_with(kPortKey)) {
      out += line;
      replaced = true;
    } else {
      out.append(bytes, start, end - start);
    }
    std::size_t next = end;
    while (next < bytes.size() && (bytes[next] == '\r' || bytes[next] == '\n') &&
           (next == end || bytes[next] == '\n'))
      ++next;
    out.append(bytes, end, next - end);
    start = next;
  }
  if (!replaced) return line + "\r\n" + out;
  return out;
}

void WritePortSetting(const std::string& port, const std::string& path) {
  WriteFileBytes(path, ReplacePortSetting(ReadFileBytes(path), port));
}

void WriteParameters(const Parameters& params, bool auto_start, const std::string& register_type_text,
                     const std::string& converter_text, const std::string& path) {
  WriteFileBytes(path, ComposeParameters(params, auto_start, register_type_text, converter_text,
                                         ParamFileDateToday()));
}

}  // namespace ermolux
