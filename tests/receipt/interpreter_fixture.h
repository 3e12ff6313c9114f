// What the interpreter tests share: a temporary job folder with a real
// vats.dat, print-file lines built by columns, and an interpreter wired to a
// recording link and a recording view.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/edition.h"
#include "receipt/interpreter.h"
#include "receipt/text_prep.h"
#include "settings/parameters.h"
#include "support/recording_link.h"
#include "support/recording_view.h"
#include "support/scratch_dir.h"

namespace ermolux::testing {

// The scratch folder of one interpreter job, with the VAT file writer.
class JobFolder : public ScratchDir {
 public:
  JobFolder() : ScratchDir("ermolux-interp") {}

  // vats.dat: five little-endian IEEE 754 doubles.
  void WriteVats(const std::array<double, 5>& rates, const std::string& name = "vats.dat") const {
    std::string bytes;
    for (double rate : rates) {
      std::uint64_t bits;
      std::memcpy(&bits, &rate, sizeof bits);
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    Write(name, bytes);
  }
};

// A print-file line built by columns (counted from 1), padded with spaces.
class Line {
 public:
  Line& At(std::size_t column, const std::string& text) {
    if (text_.size() < column - 1 + text.size()) text_.resize(column - 1 + text.size(), ' ');
    text_.replace(column - 1, text.size(), text);
    return *this;
  }
  // Right-aligned so that the text ends at `last_column`.
  Line& EndingAt(std::size_t last_column, const std::string& text) {
    return At(last_column + 1 - text.size(), text);
  }
  operator std::string() const { return text_; }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// A sale record: code 6-19, description from 20, quantity ending at 54,
// price ending at 65, VAT rate 69-73, department 74-76.
inline std::string SaleLine(const std::string& description, const std::string& quantity,
                            const std::string& price, const std::string& rate,
                            const std::string& department = "", const std::string& code = "",
                            const std::string& marker = "PLU") {
  Line line;
  line.At(1, " ").At(2, marker);
  if (!code.empty()) line.At(6, code);
  line.At(20, description);
  line.EndingAt(54, quantity).EndingAt(65, price);
  line.At(69, rate);
  if (!department.empty()) line.At(74, department);
  return line;
}

inline Line Record(const std::string& marker, std::size_t column, const std::string& text) {
  return Line().At(1, " ").At(2, marker).At(column, text);
}

// Lines joined with carriage return and line feed, as the host writes them.
inline std::string PrintFile(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& line : lines) file += line + "\r\n";
  return file;
}

// Settings of the worked example: "vorav", keyboard mode, descriptions on,
// no codes, comments on, payment mode "0", no departments, no quantity prefix.
inline Parameters ExampleSettings() {
  Parameters p;
  p.ecrt = "vorav";
  p.descpr = "true";
  p.CODEPR = "fals";
  p.comment = "true";
  p.curr = "0";
  p.keyboff = "fals";
  p.ddep = "fals";
  p.qua = "fals";
  return p;
}

// One interpreter on a recording link and view, its job folder and vats.dat.
struct InterpreterRig {
  explicit InterpreterRig(Edition edition = Edition::General,
                          TextPreparer::ConverterFactory factory = {})
      : prep(std::move(factory)),
        interpreter(link, view, prep, edition, LastAnswer, FooterPending,
                    [this] { ++daily_z_runs; if (on_daily_z) on_daily_z(); },
                    folder.File("vats.dat")) {
    folder.WriteVats({23.0, 13.0, 6.5, 0.0, 0.0});
  }

  // Writes the lines as a print file and interprets it.
  void Run(const std::vector<std::string>& lines, const Parameters& settings = ExampleSettings()) {
    RunBytes(PrintFile(lines), settings);
  }
  void RunBytes(const std::string& bytes, const Parameters& settings = ExampleSettings()) {
    folder.Write("print.1", bytes);
    interpreter.getdata(folder.File("print.1"), settings);
  }

  JobFolder folder;
  RecordingLink link;
  RecordingView view;
  std::string LastAnswer;
  std::int16_t FooterPending = 0;
  int daily_z_runs = 0;
  std::function<void()> on_daily_z;
  TextPreparer prep;
  Interpreter interpreter;
};

// The commands as the register receives and the register simulator logs
// them: the bytes on the wire (every command ended by a carriage return) cut
// at each carriage return; a line feed that starts a command (the one of a
// command's own CR LF) is dropped and a bare carriage return is no command.
// One command a line; bytes below 32, above 127 and the backslash as \xHH.
inline std::string CommandLog(const std::vector<std::string>& commands) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string log;
  std::string pending;
  auto escape = [&](const std::string& command) {
    for (char c : command) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte > 127 || c == '\\') {
        log += "\\x";
        log += kHex[byte >> 4];
        log += kHex[byte & 0xF];
      } else {
        log += c;
      }
    }
    log += '\n';
  };
  for (const auto& command : commands) {
    for (char c : command + "\r") {
      if (c == '\r') {
        if (!pending.empty()) escape(pending);
        pending.clear();
      } else if (!(c == '\n' && pending.empty())) {
        pending += c;
      }
    }
  }
  return log;
}

// The text preparation that the interpreter uses, as an oracle for the
// description and comment texts it sends (P) and the footer's (F).
inline std::string P(const std::string& cp1253, bool sale_line = false) {
  TextPreparer prep;
  return prep.PrepareText(cp1253, sale_line);
}
inline std::string F(const std::string& cp1253) {
  TextPreparer prep;
  return prep.PrepareFooterText(cp1253);
}

// `text` filled with blanks to `width` (or cut to it).
inline std::string Pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace ermolux::testing
