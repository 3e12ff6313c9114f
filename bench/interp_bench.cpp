// The translator on large print files: processor time and peak memory of one
// job of 1,000, 10,000 and 100,000 sale lines, each run in a child process of
// its own so that its peak is its own. The job's bytes are in memory before
// the clock starts (the job runner reads them once, to hash them); the time
// is the translation's alone, the peak is the child's whole, and beside it
// what the plan holds and what the peak holds beyond the bytes and the plan. Also one 50 MB line without a line
// end, and the same 10,000-line job through the bridge that sends the plan
// to a link that only counts.
//
//   interp_bench            the full run
//   interp_bench --smoke    one small job, for a quick check that it runs
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ledger/job_runner.h"
#include "link/command_channel.h"
#include "receipt/text_prep.h"
#include "receipt/translator.h"
#include "settings/job_settings.h"
#include "settings/parameters.h"
#include "settings/vat_file.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ermolux;

constexpr VatRates kRates{24.0, 13.0, 6.0, 17.0, 0.0};

// A register that acknowledges every command at once and keeps their count.
class CountingRegister : public CommandChannel {
 public:
  ExchangeOutcome Exchange(const std::string&) override {
    ++commands;
    return {};
  }
  std::uint64_t commands = 0;
};

// Shows nothing of the job.
class NoObserver : public JobObserver {
 public:
  void Event(const PlanEvent&) override {}
  void BeforeCommand(const PlannedCommand&) override {}
  void AfterCommand(const PlannedCommand&, const ExchangeOutcome&) override {}
  bool ContinueOpenJob(const OpenJobQuestion&) override { return false; }
  void Tell(const std::string&) override {}
};

// A print file of `lines` sale lines with Greek descriptions, quantities and
// rates across the categories, then a payment.
std::string PrintFile(int lines) {
  static const char* kDescriptions[] = {
      "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF 1LT       ",         // ΓΑΛΑ ΦΡΕΣΚΟ 1LT
      "\xf8\xf9\xec\xdf \xf7\xf9\xf1\xe9\xdc\xf4\xe9\xea\xef     ",   // ψωμί χωριάτικο
      "\xD4\xD5\xD1\xC9 \xD6\xC5\xD4\xC1 \xD0\xCF\xD0            "};  // ΤΥΡΙ ΦΕΤΑ ΠΟΠ
  static const char* kRateFields[] = {"24   ", "13.00", "6    ", "0    "};
  static const char* kQuantities[] = {"  1.000", "  2.000", "  0.500", " -1.000"};
  std::string file;
  char code[16];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(code, sizeof code, "%014d", i);
    std::string line = " PLU ";
    line += code;                  // columns 6-19
    line += kDescriptions[i % 3];  // columns 20-43
    line += "    ";                // 44-47
    line += kQuantities[i % 4];    // 48-54
    line += "  ";                  // 55-56
    char price[16];
    std::snprintf(price, sizeof price, "%9.2f", 0.5 + (i % 997) * 0.37);
    line += price;               // 57-65
    line += "   ";               // 66-68
    line += kRateFields[i % 4];  // 69-73
    file += line + "\r\n";
  }
  file += "  to 1          0.00\r\n";
  return file;
}

Parameters BenchSettings() {
  Parameters settings;
  settings.ecrt = "vorav";
  settings.descpr = "true";
  settings.CODEPR = "fals";
  settings.comment = "true";
  settings.curr = "0";
  settings.keyboff = "fals";
  settings.ddep = "fals";
  settings.qua = "true";
  return settings;
}

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Figures {
  double work_cpu_seconds = 0;  // the measured work alone
  double child_cpu_seconds = 0;
  long peak_kib = 0;
  long plan_kib = 0;
  std::uint64_t count = 0;
};

struct Measured {
  std::uint64_t count = 0;
  double cpu_seconds = 0;
  long plan_kib = 0;
};

// What a plan holds: its two arrays and the commands' bytes that do not fit
// in the strings themselves.
long PlanKib(const Plan& plan) {
  std::size_t bytes =
      plan.commands.capacity() * sizeof(PlannedCommand) + plan.events.capacity() * sizeof(PlanEvent);
  for (const PlannedCommand& command : plan.commands)
    if (command.bytes.capacity() > std::string().capacity()) bytes += command.bytes.capacity() + 1;
  return static_cast<long>(bytes / 1024);
}

// Runs `work` in a child process; the child's processor time and peak memory
// are its own. `work` reports a count and the processor time it measured.
template <typename Work>
Figures InChild(Work work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const Measured measured = work();
    if (::write(pipe_fds[1], &measured, sizeof measured) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Measured measured;
  if (::read(pipe_fds[0], &measured, sizeof measured) != static_cast<ssize_t>(sizeof measured))
    std::exit(1);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "interp_bench: the child failed\n");
    std::exit(1);
  }
  Figures figures;
  figures.count = measured.count;
  figures.work_cpu_seconds = measured.cpu_seconds;
  figures.plan_kib = measured.plan_kib;
  figures.child_cpu_seconds = CpuSeconds(usage);
  figures.peak_kib = usage.ru_maxrss;
  return figures;
}

std::string ReadBytes(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// One job through the ermolux4vanta translator; the bytes are read first.
Figures Translated(const fs::path& job, const Parameters& settings, bool count_lines = false) {
  return InChild([&] {
    const std::string bytes = ReadBytes(job);
    TextPreparer prep;
    const JobSettings typed = JobSettingsFrom(settings);
    const double start = ProcessCpuSeconds();
    const Plan plan = Translate(bytes, typed, kRates, Edition::Vanta, prep);
    const double cpu = ProcessCpuSeconds() - start;
    return Measured{count_lines ? static_cast<std::uint64_t>(plan.lines) : plan.commands.size(), cpu,
                    PlanKib(plan)};
  });
}

// The same job as a station runs it: the file read and hashed, translated,
// recorded in a ledger and sent to a register that acknowledges at once.
Figures Run(const fs::path& folder, const fs::path& job, const Parameters& settings) {
  return InChild([&] {
    CountingRegister reg;
    NoObserver observer;
    TextPreparer prep;
    Ledger ledger((folder / Ledger::kFileName).string());
    JobRunner runner(ledger, reg, folder.string());
    const JobSettings typed = JobSettingsFrom(settings);
    JobRequest request;
    request.path = job.string();
    const double start = ProcessCpuSeconds();
    runner.Run(request,
               [&](std::string_view bytes) {
                 return Translate(bytes, typed, kRates, Edition::Vanta, prep);
               },
               observer, {});
    return Measured{reg.commands, ProcessCpuSeconds() - start, 0};
  });
}

fs::path WriteJob(const fs::path& folder, int lines) {
  const fs::path job = folder / ("print." + std::to_string(lines));
  std::ofstream(job, std::ios::binary | std::ios::trunc) << PrintFile(lines);
  return job;
}

// One sale line of `bytes` bytes and no line end. Its fields (columns up to
// 76) are blank, so the job check lets it through; the bytes after them are
// letters.
fs::path WriteLongLine(const fs::path& folder, std::size_t bytes) {
  const fs::path job = folder / "print.long";
  std::ofstream out(job, std::ios::binary | std::ios::trunc);
  std::string chunk(1 << 16, 'x');
  const std::string fields = " PLU" + std::string(72, ' ');
  out << fields;
  for (std::size_t written = fields.size(); written < bytes; written += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - written)));
  return job;
}

// The resident size of a child that does nothing: the floor under every peak.
Figures Baseline() {
  return InChild([] { return Measured{}; });
}

void WriteVats(const fs::path& path) {
  std::string bytes(40, '\0');
  for (std::size_t i = 0; i < kRates.size(); ++i) std::memcpy(bytes.data() + 8 * i, &kRates[i], 8);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const ermolux::testing::ScratchDir scratch("ermolux-bench");
  const fs::path& folder = scratch.path();
  WriteVats(folder / "vats.dat");
  const Parameters settings = BenchSettings();

  const std::vector<int> sizes = smoke ? std::vector<int>{200} : std::vector<int>{1000, 10000, 100000};
  const Figures floor = Baseline();
  std::printf("print-file translator, edition ermolux4vanta, family vorav, one job per child process\n");
  std::printf("baseline child peak: %ld KiB\n", floor.peak_kib);
  std::printf("%10s %10s %12s %12s %10s %10s %18s %14s\n", "lines", "commands", "translate s",
              "child cpu s", "peak KiB", "plan KiB", "beyond bytes+plan", "translate us/l");
  Figures ten_thousand{};
  Figures thousand{};
  for (int lines : sizes) {
    const fs::path job = WriteJob(folder, lines);
    const long file_kib = static_cast<long>(fs::file_size(job) / 1024);
    const Figures f = Translated(job, settings);
    if (lines == 1000) thousand = f;
    if (lines == 10000) ten_thousand = f;
    std::printf("%10d %10llu %12.4f %12.4f %10ld %10ld %18ld %14.2f\n", lines,
                static_cast<unsigned long long>(f.count), f.work_cpu_seconds, f.child_cpu_seconds,
                f.peak_kib, f.plan_kib, f.peak_kib - file_kib - f.plan_kib,
                f.work_cpu_seconds * 1e6 / lines);
    if (lines == 10000 || smoke) {
      const Figures run = Run(folder, job, settings);
      std::printf(
          "%10s the same job read, hashed, translated, recorded and sent: %.4f s, %llu commands\n", "",
          run.work_cpu_seconds, static_cast<unsigned long long>(run.count));
    }
    fs::remove(job);
  }
  const std::size_t long_bytes = smoke ? 100000 : 50000000;
  const fs::path long_job = WriteLongLine(folder, long_bytes);
  const Figures long_line = Translated(long_job, settings, true);
  fs::remove(long_job);
  std::printf(
      "one line of %zu bytes without a line end: translate %.4f s, peak %ld KiB, beyond the bytes %ld "
      "KiB\n",
      long_bytes, long_line.work_cpu_seconds, long_line.peak_kib,
      long_line.peak_kib - static_cast<long>(long_bytes / 1024));
  if (!smoke) {
    std::printf("10,000 lines: %.4f s of processor time to translate (target: under 0.02 s)\n",
                ten_thousand.work_cpu_seconds);
    std::printf("peak memory 10,000 / 1,000 lines: %.3f (the plan grows with the job)\n",
                static_cast<double>(ten_thousand.peak_kib) / static_cast<double>(thousand.peak_kib));
  }
  return 0;
}
