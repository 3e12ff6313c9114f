// The print-file interpreter on large print files: processor time and peak
// memory of one job of 1,000, 10,000 and 100,000 sale lines, each run in a
// child process of its own so that its peak is its own. Also the share of the
// time spent in the VAT lookups, which open vats.dat five times per sale line.
//
//   interp_bench            the full run
//   interp_bench --smoke    one small job, for a quick check that it runs
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/command_sender.h"
#include "receipt/interpreter.h"
#include "receipt/text_prep.h"
#include "settings/parameters.h"
#include "settings/vat_file.h"
#include "quiet_view.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ermolux;

// A link that keeps the count and the bytes of the commands, not the commands
// themselves, so that what grows with the file shows as the interpreter's.
class CountingLink : public CommandSender {
 public:
  void SendCommand(const std::string& command, std::string& answer, std::int16_t) override {
    ++commands;
    bytes += command.size() + 1;
    answer = "\x04";
  }
  std::int16_t LastError() const override { return 0; }
  std::uint64_t commands = 0;
  std::uint64_t bytes = 0;
};

using bench::QuietView;

void WriteVats(const fs::path& path) {
  const double rates[5] = {24.0, 13.0, 6.0, 17.0, 0.0};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (double rate : rates) {
    unsigned char bytes[8];
    std::uint64_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    out.write(reinterpret_cast<const char*>(bytes), 8);
  }
}

// A print file of `lines` sale lines with Greek descriptions, quantities and
// rates across the categories, then a payment.
void WritePrintFile(const fs::path& path, int lines) {
  static const char* kDescriptions[] = {
      "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF 1LT       ",  // ΓΑΛΑ ΦΡΕΣΚΟ 1LT
      "\xf8\xf9\xec\xdf \xf7\xf9\xf1\xe9\xdc\xf4\xe9\xea\xef     ",  // ψωμί χωριάτικο
      "\xD4\xD5\xD1\xC9 \xD6\xC5\xD4\xC1 \xD0\xCF\xD0            "};  // ΤΥΡΙ ΦΕΤΑ ΠΟΠ
  static const char* kRates[] = {"24   ", "13.00", "6    ", "0    "};
  static const char* kQuantities[] = {"  1.000", "  2.000", "  0.500", " -1.000"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  char code[16];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(code, sizeof code, "%014d", i);
    std::string line = " PLU ";
    line += code;                        // columns 6-19
    line += kDescriptions[i % 3];        // columns 20-43
    line += "    ";                      // 44-47
    line += kQuantities[i % 4];          // 48-54
    line += "  ";                        // 55-56
    char price[16];
    std::snprintf(price, sizeof price, "%9.2f", 0.5 + (i % 997) * 0.37);
    line += price;                       // 57-65
    line += "   ";                       // 66-68
    line += kRates[i % 4];               // 69-73
    out << line << "\r\n";
  }
  out << "  to 1          0.00\r\n";
}

struct Figures {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  long peak_kib = 0;
  std::uint64_t commands = 0;
};

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

struct Interpreted {
  std::uint64_t commands = 0;
  std::uint64_t lines = 0;
};

// One job through the ermolux4vanta interpreter with a counting link.
Interpreted Interpret(const fs::path& folder, const fs::path& job, const Parameters& settings) {
  CountingLink link;
  QuietView view;
  TextPreparer prep;
  std::string LastAnswer;
  std::int16_t FooterPending = 0;
  Interpreter interpreter(link, view, prep, Edition::Vanta, LastAnswer, FooterPending, [] {},
                          (folder / "vats.dat").string());
  interpreter.getdata(job.string(), settings);
  return {link.commands, static_cast<std::uint64_t>(interpreter.LineCount())};
}

// Runs `work` in a child process; its processor time and peak memory are the
// child's own. `work` returns a number reported back through a pipe.
template <typename Work>
Figures InChild(Work work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto start = std::chrono::steady_clock::now();
    std::uint64_t result = work();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (::write(pipe_fds[1], &result, sizeof result) < 0 ||
        ::write(pipe_fds[1], &wall, sizeof wall) < 0)
      ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Figures figures;
  if (::read(pipe_fds[0], &figures.commands, sizeof figures.commands) < 0 ||
      ::read(pipe_fds[0], &figures.wall_seconds, sizeof figures.wall_seconds) < 0)
    std::exit(1);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "interp_bench: the child failed\n");
    std::exit(1);
  }
  figures.cpu_seconds = CpuSeconds(usage);
  figures.peak_kib = usage.ru_maxrss;
  return figures;
}

Figures Job(const fs::path& folder, int lines) {
  fs::path job = folder / ("print." + std::to_string(lines));
  WritePrintFile(job, lines);
  Parameters settings;
  settings.ecrt = "vorav";
  settings.descpr = "true";
  settings.CODEPR = "fals";
  settings.comment = "true";
  settings.curr = "0";
  settings.keyboff = "fals";
  settings.ddep = "fals";
  settings.qua = "true";
  Figures figures = InChild([&] { return Interpret(folder, job, settings).commands; });
  fs::remove(job);
  return figures;
}

// One sale line of `bytes` bytes and no line end: a line is streamed too.
// Its fields (columns up to 76) are blank, so the job check lets it through;
// the bytes after them are letters.
Figures LongLine(const fs::path& folder, std::size_t bytes) {
  fs::path job = folder / "print.long";
  {
    std::ofstream out(job, std::ios::binary | std::ios::trunc);
    std::string chunk(1 << 16, 'x');
    const std::string fields = " PLU" + std::string(72, ' ');
    out << fields;
    for (std::size_t written = fields.size(); written < bytes; written += chunk.size())
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - written)));
  }
  Parameters settings;
  settings.ecrt = "vorav";
  settings.descpr = "true";
  settings.curr = "0";
  Figures figures = InChild([&] { return Interpret(folder, job, settings).lines; });
  fs::remove(job);
  return figures;
}

// Five VatRate calls per sale line, alone.
Figures VatLookups(const fs::path& folder, int lines) {
  return InChild([&] {
    std::uint64_t found = 0;
    const std::string path = (folder / "vats.dat").string();
    for (int i = 0; i < lines; ++i)
      for (std::int16_t index = 0; index < 5; ++index) found += VatRate(index, path) > 0;
    return found;
  });
}

// The resident size of a child that does nothing: the floor under every peak.
Figures Baseline() {
  return InChild([] { return std::uint64_t{0}; });
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const ermolux::testing::ScratchDir scratch("ermolux-bench");
  const fs::path& folder = scratch.path();
  WriteVats(folder / "vats.dat");

  const std::vector<int> sizes = smoke ? std::vector<int>{200} : std::vector<int>{1000, 10000, 100000};
  Figures floor = Baseline();
  std::printf("print-file interpreter, edition ermolux4vanta, family vorav, one job per child process\n");
  std::printf("baseline child peak: %ld KiB\n", floor.peak_kib);
  std::printf("%10s %10s %12s %12s %12s %14s\n", "lines", "commands", "cpu s", "wall s",
              "peak KiB", "cpu us/line");
  Figures ten_thousand{};
  Figures thousand{};
  for (int lines : sizes) {
    Figures f = Job(folder, lines);
    if (lines == 1000) thousand = f;
    if (lines == 10000) ten_thousand = f;
    std::printf("%10d %10llu %12.3f %12.3f %12ld %14.2f\n", lines,
                static_cast<unsigned long long>(f.commands), f.cpu_seconds, f.wall_seconds,
                f.peak_kib, f.cpu_seconds * 1e6 / lines);
  }
  std::size_t long_bytes = smoke ? 100000 : 50000000;
  Figures long_line = LongLine(folder, long_bytes);
  std::printf("one line of %zu bytes without a line end: cpu %.3f s, peak %ld KiB\n", long_bytes,
              long_line.cpu_seconds, long_line.peak_kib);
  int vat_lines = smoke ? 200 : 10000;
  Figures vat = VatLookups(folder, vat_lines);
  std::printf("VatRate alone, %d calls (five per sale line of %d lines): cpu %.3f s, wall %.3f s\n",
              vat_lines * 5, vat_lines, vat.cpu_seconds, vat.wall_seconds);
  if (!smoke) {
    std::printf("10,000 lines: %.3f s of processor time (target: well under 1 s)\n",
                ten_thousand.cpu_seconds);
    std::printf("peak memory 10,000 / 1,000 lines: %.3f\n",
                static_cast<double>(ten_thousand.peak_kib) / static_cast<double>(thousand.peak_kib));
    // Measured apart from the job, so noise can put it above 100 %.
    std::printf("VatRate's calls alone over the whole 10,000-line job: %.0f %%\n",
                100.0 * vat.cpu_seconds / ten_thousand.cpu_seconds);
  }
  return 0;
}
