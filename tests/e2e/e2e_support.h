// Running the built programs for end-to-end tests: the register simulator on
// a pseudo-terminal, and a program run headless in a temporary working
// directory with its exit status and standard error kept.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ermolux::e2e {

using namespace std::chrono_literals;

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A sale of one piece at `price` in VAT category 2 ("KX<price>R2ΚΑΦΕ").
inline std::string Sale(const std::string& price) {
  std::string line = " PLU               \xCA\xC1\xD6\xC5                          1.000  ";
  line += std::string(9 - price.size(), ' ') + price + "   13.00\r\n";
  return line;
}

// A station's log says it is ready (`ready`), or that it holds a receipt
// open at the register: then it sends nothing, not even the search, until
// the operator resolves it.
inline bool ReadyOrHoldingAReceipt(const std::string& log, const std::string& ready) {
  return log.find(ready) != std::string::npos ||
         log.find("receipt open at the register") != std::string::npos;
}

// How many of `commands` begin with `prefix`.
inline int CountCommands(const std::vector<std::string>& commands, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(commands.begin(), commands.end(),
                    [&](const std::string& command) { return command.rfind(prefix, 0) == 0; }));
}

// param.ini of print-manager mode on `port`: jobs "print.1" ... in "jobs/",
// printing started once the register answers when `auto_start`.
inline std::string PrintManagerSettings(const std::string& port, bool auto_start = true) {
  return "[port] " + port +
         "\r\n[baud] 9600\r\n[file] print\r\n[multi type] true\r\n[comments] true\r\n[currency] 0\r\n" +
         (auto_start ? "[AutoStar]=yes\r\n" : "") + "[Defacto_]=no\r\n[location] jobs/\r\n";
}

// Checks `condition` every `step` until it holds (true) or `limit` has
// passed (false).
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit,
             std::chrono::microseconds step = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// A child process with its standard output and error in files (or a pipe
// for the first line of standard output).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
        const std::vector<std::string>& env, const std::filesystem::path& out,
        const std::filesystem::path& err, bool pipe_stdout = false) {
    int fds[2] = {-1, -1};
    if (pipe_stdout && pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err_fd, STDERR_FILENO);
      if (pipe_stdout) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
      } else {
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out_fd, STDOUT_FILENO);
      }
      for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pipe_stdout) {
      close(fds[1]);
      out_pipe_ = fds[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait(5s);
    }
    if (out_pipe_ >= 0) close(out_pipe_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first line of standard output (pipe_stdout only), within `limit`.
  std::string FirstLine(std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_pipe_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(out_pipe_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // The exit status (128 + signal for a killed child), or nothing when it
  // is still running after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      int raw = 0;
      pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  void Signal(int number) { kill(pid_, number); }
  pid_t pid() const { return pid_; }
  bool Running() { return !Wait(0ms).has_value(); }

 private:
  pid_t pid_ = -1;
  int out_pipe_ = -1;
  std::optional<int> status_;
};

// The register simulator with its command log, in `dir`.
class Simulator {
 public:
  explicit Simulator(const std::filesystem::path& dir, std::vector<std::string> options = {})
      : dir_(dir) {
    std::vector<std::string> argv = {ERMOLUX_ECRSIM, "--log", (dir / "sim.log").string(), "--receipt",
                                     (dir / "sim-receipt.txt").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<Child>(argv, dir, std::vector<std::string>{}, dir / "sim.out",
                                     dir / "sim.err", true);
    path_ = child_->FirstLine(5s);
  }
  ~Simulator() { Stop(); }

  const std::string& path() const { return path_; }

  // The commands received, one a line (bytes escaped as the log writes them).
  std::vector<std::string> Commands() const { return Lines(ReadFile(dir_ / "sim.log")); }

  // Waits until the log stops growing for a moment (a command that awaits no
  // answer may still be on its way).
  void Settle() const {
    std::uintmax_t last = static_cast<std::uintmax_t>(-1);
    for (int i = 0; i < 50; ++i) {
      std::error_code ec;
      std::uintmax_t size = std::filesystem::file_size(dir_ / "sim.log", ec);
      if (!ec && size == last) return;
      last = ec ? 0 : size;
      std::this_thread::sleep_for(40ms);
    }
  }

  void Stop() {
    if (!child_) return;
    child_->Signal(SIGTERM);
    child_->Wait(5s);
    child_.reset();
  }

  std::string Receipt() const { return ReadFile(dir_ / "sim-receipt.txt"); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Child> child_;
  std::string path_;
};

}  // namespace ermolux::e2e
