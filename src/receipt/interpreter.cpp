#include "receipt/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/failure.h"
#include "common/log.h"
#include "common/regular_file.h"
#include "common/state_texts.h"
#include "settings/job_settings.h"
#include "settings/settings_check.h"

namespace ermolux {

std::string ReadPrintFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw FailureFromErrno(errno, "Cannot open the print file " + path);
  const Descriptor descriptor(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw NotAnOrdinaryFile(path, info.st_mode);
  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FailureFromErrno(errno, "Cannot read the print file " + path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Interpreter::Interpreter(CommandSender& link, OperatorView& view, TextPreparer& prep, Edition edition,
                         std::string& answer, std::int16_t& footer_flag, std::function<void()> run_daily_z,
                         std::string vat_file)
    : link_(link),
      view_(view),
      prep_(prep),
      edition_(edition),
      answer_(answer),
      footer_flag_(footer_flag),
      run_daily_z_(std::move(run_daily_z)),
      vat_file_(std::move(vat_file)) {}

void Interpreter::Show(const PlanEvent& event) {
  switch (event.kind) {
    case PlanEventKind::kProgressMaximum:
      view_.SetProgressMaximum(event.value);
      break;
    case PlanEventKind::kProgressValue:
      view_.SetProgressValue(event.value);
      break;
    case PlanEventKind::kPrintingStatus:
      view_.SetStatus(texts::kStatusPrinting);
      view_.SetTitle(texts::kTitlePrinting);
      view_.Repaint();
      break;
    case PlanEventKind::kUnknownVatCategory:
      view_.ShowMessage(kUnknownVatCategoryWarning, "", BoxIcon::Exclamation, BoxButtons::Ok);
      break;
  }
}

void Interpreter::getdata(const std::string& job_path, const Parameters& settings) {
  line_count_ = 0;
  footer_flag_ = 0;
  const std::string bytes = ReadPrintFile(job_path);
  VatRates rates{};
  ReadVatRates(rates, vat_file_);
  const Plan plan = Translate(bytes, JobSettingsFrom(settings), rates, edition_, prep_, EncodingFromEnvironment());
  line_count_ = plan.lines;
  ReportShortVatFile(vat_file_);

  std::size_t next_event = 0;
  auto show_events_before = [&](std::size_t command) {
    while (next_event < plan.events.size() && plan.events[next_event].before <= command)
      Show(plan.events[next_event++]);
  };
  for (std::size_t i = 0; i < plan.commands.size(); ++i) {
    show_events_before(i);
    const PlannedCommand& command = plan.commands[i];
    if (command.kind == CommandKind::kDailyZ) {
      if (run_daily_z_) run_daily_z_();
      continue;
    }
    link_.SendCommand(command.bytes, answer_, command.silent ? std::int16_t{-1} : std::int16_t{0});
  }
  show_events_before(plan.commands.size());
  if (plan.unconvertible > 0)
    LogEvent("print file " + job_path + ": " + std::to_string(plan.unconvertible) +
             " characters that Windows-1253 lacks were read as \"?\"");
}

}  // namespace ermolux
