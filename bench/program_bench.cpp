// The whole program at the register: the built `ermolux` prints a long
// receipt as an unattended command-line job, and a register stand-in on a
// pseudo-terminal notes the moment each command arrives and answers it with
// the end-of-transmission byte, as the simulator does. Beside it, in the same
// run and on the same pseudo-terminal, a bare client writes the same commands
// and waits for each answer byte: in a process of its own, as the program
// is one, and in a thread of the benchmark. Prints the median time between
// two commands for the program headless, for the program on a virtual X
// display (Xvfb; skipped with a note where it is not installed), and for
// both bare clients, with the ratios. The ratios that count are against the
// bare client in a process of its own: what the program adds to a command.
// Against the thread, a process's wake-ups across the two processors count
// too (a client that does nothing but write and wait scores about as the
// program does there); that ratio is printed beside, for comparison.
// Targets: at most 1.2 times the bare client's, headless and on the display.
// No pass/fail on time. Run on one processor (`taskset -c 0 program_bench`),
// the wake-ups across processors drop out and the ratios show the program's
// own work between two commands.
//
//   program_bench [--lines N] [--runs N] [--program PATH] [--smoke]
//
// --program runs another build of the program (an earlier one, to compare).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kEot = '\x04';

using ermolux::bench::Median;
using ermolux::bench::Percentile;

// The register's stand-in: the pseudo-terminal's master side. Each command
// (ended by a carriage return) is noted with its arrival time and answered
// with the end-of-transmission byte; the shutdown command gets no answer.
class Register {
 public:
  Register() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    // Held open so that the master reads nothing but data between clients.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Register() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Register(const Register&) = delete;
  Register& operator=(const Register&) = delete;

  bool ok() const { return !path_.empty() && slave_ >= 0; }
  const std::string& path() const { return path_; }

  struct Arrival {
    std::string command;
    Clock::time_point at;
  };
  std::vector<Arrival> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Arrival> taken;
    taken.swap(arrivals_);
    return taken;
  }

 private:
  void Serve() {
    std::string pending;
    char buffer[4096];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) continue;
      const Clock::time_point now = Clock::now();
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\r') {
          pending += buffer[i];
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          arrivals_.push_back({pending, now});
        }
        if (pending != "KX794ST") (void)!::write(master_, &kEot, 1);
        pending.clear();
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
};

// Gaps between consecutive commands of a run, in milliseconds, from the
// `skip`th command on.
std::vector<double> Gaps(const std::vector<Register::Arrival>& arrivals, std::size_t skip) {
  std::vector<double> gaps;
  for (std::size_t i = skip + 1; i < arrivals.size(); ++i) {
    gaps.push_back(
        std::chrono::duration<double, std::milli>(arrivals[i].at - arrivals[i - 1].at).count());
  }
  return gaps;
}

// A print file of `lines` sale lines with Greek descriptions, quantities and
// rates across the categories, then a payment.
void WritePrintFile(const fs::path& path, int lines) {
  static const char* kDescriptions[] = {
      "\xC3\xC1\xCB\xC1 \xD6\xD1\xC5\xD3\xCA\xCF 1LT       ",         // ΓΑΛΑ ΦΡΕΣΚΟ 1LT
      "\xf8\xf9\xec\xdf \xf7\xf9\xf1\xe9\xdc\xf4\xe9\xea\xef     ",   // ψωμί χωριάτικο
      "\xD4\xD5\xD1\xC9 \xD6\xC5\xD4\xC1 \xD0\xCF\xD0            "};  // ΤΥΡΙ ΦΕΤΑ ΠΟΠ
  static const char* kRates[] = {"24   ", "13.00", "6    ", "0    "};
  static const char* kQuantities[] = {"  1.000", "  2.000", "  0.500", " -1.000"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  char code[16];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(code, sizeof code, "%014d", i);
    std::string line = " PLU ";
    line += code;
    line += kDescriptions[i % 3];
    line += "    ";
    line += kQuantities[i % 4];
    line += "  ";
    char price[16];
    std::snprintf(price, sizeof price, "%9.2f", 0.5 + (i % 997) * 0.37);
    line += price;
    line += "   ";
    line += kRates[i % 4];
    out << line << "\r\n";
  }
  // The cash payment (key 1, the amount left blank: the rest) that settles
  // the receipt, so the next run finds none left open.
  out << " to    1            \r\n";
}

void WriteVats(const fs::path& path) {
  const double rates[5] = {24.0, 13.0, 6.0, 17.0, 0.0};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (double rate : rates) out.write(reinterpret_cast<const char*>(&rate), sizeof rate);
}

std::string& ProgramPath() {
  static std::string path = std::string(ERMOLUX_BIN_DIR) + "/ermolux";
  return path;
}

// Runs the program in `work` with the command line and the environment
// additions; returns its exit status, or nothing when it did not end in time.
std::optional<int> RunProgram(const fs::path& work, const std::string& command_line,
                              const std::vector<std::string>& env, std::chrono::seconds limit) {
  const std::string& program = ProgramPath();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::unsetenv("ERMOLUX_HEADLESS");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    ::execl(program.c_str(), program.c_str(), command_line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// The bare client: writes each command with its carriage return and waits
// for the end-of-transmission byte (none for the shutdown command).
bool BareClient(const std::string& path, const std::vector<std::string>& commands) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::cfsetspeed(&raw, B9600);
  ::tcsetattr(fd, TCSANOW, &raw);
  bool ok = true;
  for (const std::string& command : commands) {
    const std::string bytes = command + "\r";
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ok = false;
      break;
    }
    if (command == "KX794ST") continue;
    char answer = 0;
    do {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0 || ::read(fd, &answer, 1) != 1) {
        ok = false;
        break;
      }
    } while (answer != kEot);
    if (!ok) break;
  }
  ::close(fd);
  return ok;
}

// The bare client in a process of its own: the benchmark itself, started
// again with `--bare-client DEVICE FILE`, FILE holding the commands, each
// ended by a zero byte.
constexpr const char* kBareClientOption = "--bare-client";

int BareClientProcessMain(const std::string& device, const std::string& commands_file) {
  std::ifstream in(commands_file, std::ios::binary);
  std::vector<std::string> commands;
  std::string command;
  while (std::getline(in, command, '\0')) commands.push_back(command);
  return BareClient(device, commands) ? 0 : 1;
}

bool BareClientProcess(const std::string& device, const fs::path& commands_file) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::execl("/proc/self/exe", "program_bench", kBareClientOption, device.c_str(), commands_file.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A virtual X display of its own; its number, or nothing without Xvfb.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
    std::string xvfb;
    for (const char* candidate : candidates)
      if (::access(candidate, X_OK) == 0) xvfb = candidate;
    if (xvfb.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      ::execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
              "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Figures {
  std::vector<double> gaps;
  std::size_t commands = 0;
  double total_ms = 0;
  int failures = 0;
};

// The program's runs: the job written afresh each time, the gaps between
// its commands (the register search's first command left out).
Figures ProgramRuns(Register& reg, const fs::path& work, int lines, int runs,
                    const std::vector<std::string>& env, std::vector<std::string>* commands) {
  Figures figures;
  for (int run = 0; run < runs; ++run) {
    WritePrintFile(work / "job.prn", lines);
    reg.Take();
    const std::optional<int> status =
        RunProgram(work, reg.path() + ",9600,job.prn,0,vorav,1110000", env, 600s);
    const std::vector<Register::Arrival> arrivals = reg.Take();
    if (!status || *status != 0) {
      std::printf("  program run %d: %s\n", run + 1,
                  status ? ("exit status " + std::to_string(*status)).c_str() : "did not end in time");
      ++figures.failures;
      continue;
    }
    const std::vector<double> gaps = Gaps(arrivals, 1);
    figures.gaps.insert(figures.gaps.end(), gaps.begin(), gaps.end());
    figures.commands = arrivals.size();
    if (arrivals.size() > 1) {
      figures.total_ms =
          std::chrono::duration<double, std::milli>(arrivals.back().at - arrivals[1].at).count();
    }
    if (commands != nullptr && commands->empty()) {
      for (const auto& arrival : arrivals) commands->push_back(arrival.command);
    }
  }
  return figures;
}

// The bare client's runs: in a thread of the benchmark, or in a process of
// its own when `commands_file` (the commands as BareClientProcessMain reads
// them) is given.
Figures BareRuns(Register& reg, const std::vector<std::string>& commands, int runs,
                 const fs::path* commands_file = nullptr) {
  Figures figures;
  for (int run = 0; run < runs; ++run) {
    reg.Take();
    const bool ok = commands_file != nullptr ? BareClientProcess(reg.path(), *commands_file)
                                             : BareClient(reg.path(), commands);
    if (!ok) ++figures.failures;
    const std::vector<Register::Arrival> arrivals = reg.Take();
    const std::vector<double> gaps = Gaps(arrivals, 1);
    figures.gaps.insert(figures.gaps.end(), gaps.begin(), gaps.end());
    figures.commands = arrivals.size();
    if (arrivals.size() > 1) {
      figures.total_ms =
          std::chrono::duration<double, std::milli>(arrivals.back().at - arrivals[1].at).count();
    }
  }
  return figures;
}

void Print(const char* what, const Figures& f) {
  std::printf(
      "%-34s commands %6zu  median %8.4f ms  p10 %8.4f  p90 %8.4f  longest job %9.1f ms  failed runs "
      "%d\n",
      what, f.commands, Median(f.gaps), Percentile(f.gaps, 0.1), Percentile(f.gaps, 0.9), f.total_ms,
      f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kBareClientOption)
    return BareClientProcessMain(argv[2], argv[3]);
  int lines = 3000;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      lines = 100;
      runs = 1;
    } else if (arg == "--lines" && i + 1 < argc) {
      lines = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--program" && i + 1 < argc) {
      ProgramPath() = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    }
  }

  std::string pattern = (fs::temp_directory_path() / "ermolux-program-bench-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) {
    std::printf("no working folder could be made\n");
    return 1;
  }
  const fs::path work = made;
  WriteVats(work / "vats.dat");
  Register reg;
  if (!reg.ok()) {
    std::printf("no pseudo-terminal could be made\n");
    return 1;
  }
  std::printf("program at the register: %d sale lines, %d runs each, time between two commands\n", lines,
              runs);

  // The four take turns, run by run, so that a busy machine slows each
  // of them alike. The bare clients send what the program sent, the
  // register search's command included.
  VirtualDisplay display;
  const bool on_display = !display.display().empty();
  std::vector<std::string> commands;
  const fs::path commands_file = work / "commands";
  Figures headless;
  Figures bare;
  Figures bare_thread;
  Figures shown;
  auto add = [](Figures& into, const Figures& run) {
    into.gaps.insert(into.gaps.end(), run.gaps.begin(), run.gaps.end());
    into.commands = std::max(into.commands, run.commands);
    into.total_ms = std::max(into.total_ms, run.total_ms);
    into.failures += run.failures;
  };
  for (int run = 0; run < runs; ++run) {
    add(headless, ProgramRuns(reg, work, lines, 1, {"ERMOLUX_HEADLESS=1"}, &commands));
    if (!commands.empty() && !fs::exists(commands_file)) {
      std::ofstream out(commands_file, std::ios::binary);
      for (const std::string& command : commands) out << command << '\0';
    }
    if (!commands.empty()) {
      add(bare, BareRuns(reg, commands, 1, &commands_file));
      add(bare_thread, BareRuns(reg, commands, 1));
    }
    if (on_display) {
      add(shown, ProgramRuns(reg, work, lines, 1,
                             {"DISPLAY=" + display.display(), "QT_QPA_PLATFORM=xcb"}, nullptr));
    }
  }
  Print("ermolux, headless", headless);
  Print("bare client, a process", bare);
  Print("bare client, a thread of the bench", bare_thread);
  if (on_display) {
    Print("ermolux, on a virtual display", shown);
  } else {
    std::printf("%-34s skipped: no Xvfb installed\n", "ermolux, on a virtual display");
  }

  const double bare_median = Median(bare.gaps);
  if (bare_median > 0) {
    std::printf("ratio headless / bare: %.2f (target at most 1.2)\n",
                Median(headless.gaps) / bare_median);
    if (on_display) {
      std::printf("ratio display / bare:  %.2f (target at most 1.2)\n",
                  Median(shown.gaps) / bare_median);
    }
  }
  const double thread_median = Median(bare_thread.gaps);
  if (thread_median > 0) {
    std::printf("against the bare client in a thread: headless %.2f",
                Median(headless.gaps) / thread_median);
    if (on_display) std::printf(", display %.2f", Median(shown.gaps) / thread_median);
    std::printf(", the bare process %.2f\n", bare_median / thread_median);
  }
  fs::remove_all(work);
  const bool failed = headless.failures > 0 || bare.failures > 0 || bare_thread.failures > 0 ||
                      shown.failures > 0 || commands.empty();
  return failed ? 1 : 0;
}
