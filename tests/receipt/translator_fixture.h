// What the translator tests share: print-file lines built by columns, the
// settings of the worked example, a translator with its VAT rates and text
// preparation, and views of a plan (its commands, their `Silent` flags, its
// events) to compare with.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/edition.h"
#include "receipt/plan.h"
#include "receipt/text_prep.h"
#include "receipt/translator.h"
#include "settings/job_settings.h"
#include "settings/parameters.h"
#include "settings/vat_file.h"

namespace ermolux::testing {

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
// no codes, comments on, payment mode "0", no departments, no quantity
// prefix. As param.ini's texts: the tests change them as an installer would.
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

constexpr VatRates kExampleRates{23.0, 13.0, 6.5, 0.0, 0.0};

// One edition's translator with its rates and its text preparation.
struct TranslatorRig {
  explicit TranslatorRig(Edition job_edition = Edition::General,
                         TextPreparer::ConverterFactory factory = {})
      : edition(job_edition), prep(std::move(factory)) {}

  Plan Run(const std::vector<std::string>& lines, const Parameters& settings = ExampleSettings()) {
    return RunBytes(PrintFile(lines), settings);
  }
  Plan RunBytes(const std::string& bytes, const Parameters& settings = ExampleSettings(),
                PrintEncoding encoding = PrintEncoding::Auto) {
    return Translate(bytes, JobSettingsFrom(settings), rates, edition, prep, encoding);
  }

  Edition edition;
  VatRates rates = kExampleRates;
  TextPreparer prep;
};

// The command bytes of a plan, in order.
inline std::vector<std::string> CommandsOf(const Plan& plan) {
  std::vector<std::string> commands;
  for (const PlannedCommand& command : plan.commands) commands.push_back(command.bytes);
  return commands;
}

// The `Silent` flag each command goes out with: -1 not shown, 0 shown.
inline std::vector<std::int16_t> SilentOf(const Plan& plan) {
  std::vector<std::int16_t> flags;
  for (const PlannedCommand& command : plan.commands) flags.push_back(command.silent ? -1 : 0);
  return flags;
}

inline std::vector<CommandKind> KindsOf(const Plan& plan) {
  std::vector<CommandKind> kinds;
  for (const PlannedCommand& command : plan.commands) kinds.push_back(command.kind);
  return kinds;
}

// The events of one kind, in order.
inline std::vector<PlanEvent> EventsOf(const Plan& plan, PlanEventKind kind) {
  std::vector<PlanEvent> events;
  for (const PlanEvent& event : plan.events)
    if (event.kind == kind) events.push_back(event);
  return events;
}

// The plan as the operator and the register meet it: each event written as
// "max:N", "value:N", "status" or "warning", each command as its bytes, in
// the order a runner that shows each event just before command `before`
// goes through them.
inline std::vector<std::string> Sequence(const Plan& plan) {
  std::vector<std::string> sequence;
  std::size_t next = 0;
  auto events_before = [&](std::size_t command) {
    for (; next < plan.events.size() && plan.events[next].before <= command; ++next) {
      const PlanEvent& event = plan.events[next];
      switch (event.kind) {
        case PlanEventKind::kProgressMaximum:
          sequence.push_back("max:" + std::to_string(event.value));
          break;
        case PlanEventKind::kProgressValue:
          sequence.push_back("value:" + std::to_string(event.value));
          break;
        case PlanEventKind::kPrintingStatus:
          sequence.push_back("status");
          break;
        case PlanEventKind::kUnknownVatCategory:
          sequence.push_back("warning");
          break;
      }
    }
  };
  for (std::size_t i = 0; i < plan.commands.size(); ++i) {
    events_before(i);
    sequence.push_back(plan.commands[i].bytes);
  }
  events_before(plan.commands.size());
  return sequence;
}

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

// The text preparation that the translator uses, as an oracle for the
// description and comment texts it plans (P) and the footer's (F).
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
