// An in-memory port and a clock that moves only when the code under test
// waits: the command exchange runs on them in microseconds, with every
// answer, delay and silence of the register written down by the test.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/link_clock.h"
#include "link/port.h"

namespace ermolux::testing {

// A clock that stands still until the code sleeps or a port waits on it.
class FakeClock : public LinkClock {
 public:
  TimePoint Now() override { return now_; }
  void SleepFor(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    if (duration > std::chrono::milliseconds::zero()) now_ += duration;
    if (on_sleep) on_sleep();
  }
  // Moves the clock on to `when`; never back.
  void AdvanceTo(TimePoint when) { now_ = std::max(now_, when); }
  // Time passed since the clock was made.
  std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
  }

  std::vector<std::chrono::milliseconds> sleeps;  // every SleepFor, in order
  // Runs after every SleepFor: what happens elsewhere while the code sleeps.
  std::function<void()> on_sleep;

 private:
  TimePoint now_{};
};

// A piece of an answer: its bytes arrive `after` the previous piece (the
// first piece: after the command was written).
struct AnswerPiece {
  std::chrono::milliseconds after;
  std::string bytes;
};
using ScriptedAnswer = std::vector<AnswerPiece>;  // empty: the register stays silent

// An answer sent at once in one piece.
inline ScriptedAnswer Immediate(std::string bytes) {
  return {{std::chrono::milliseconds(0), std::move(bytes)}};
}

// The register's side of the line as a script: every command written (ended
// by its carriage return) takes the next answer of the script, or the
// default answer when the script has run out. Reads follow the real port's
// rules (end byte, gap after the last byte, total time) on the fake clock.
class ScriptedPort : public Port {
 public:
  explicit ScriptedPort(FakeClock& clock) : clock_(clock) {}

  // --- the script ---
  ScriptedPort& Then(ScriptedAnswer answer) {
    script_.push_back(std::move(answer));
    return *this;
  }
  void AnswerOtherwise(ScriptedAnswer answer) { default_answer_ = std::move(answer); }
  // A command that begins with `prefix` takes `answer` instead of the
  // default one once the script has run out (the last rule given for a
  // prefix wins; a longer prefix given later wins over a shorter one).
  void AnswerTo(std::string prefix, ScriptedAnswer answer) {
    rules_.push_back({std::move(prefix), std::move(answer)});
  }
  void ForgetRules() { rules_.clear(); }
  void FailOpen(int err) { open_error_ = err; }
  void FailSetLine() { set_line_fails_ = true; }
  // The device goes away: from now on writes fail and reads are silent.
  void Vanish() { gone_ = true; }
  // The device goes away once `writes` commands have been written.
  void VanishAfterWrites(int writes) { vanish_after_ = writes; }

  // --- what the port saw ---
  std::vector<std::string> Commands() const { return commands_; }
  // Forgets the commands written so far (the answers still pending stay).
  void ForgetCommands() { commands_.clear(); }
  const std::vector<std::size_t>& WriteSizes() const { return write_sizes_; }
  const std::vector<std::string>& OpenedPaths() const { return opened_paths_; }
  const std::vector<speed_t>& Speeds() const { return speeds_; }
  int closes = 0;

  // --- Port ---
  bool Open(const std::string& path) override {
    opened_paths_.push_back(path);
    if (open_error_ != 0) {
      errno = open_error_;
      return false;
    }
    open_ = true;
    gone_ = false;
    return true;
  }
  bool SetLine(speed_t speed) override {
    if (!open_ || set_line_fails_) {
      errno = EINVAL;
      return false;
    }
    speeds_.push_back(speed);
    return true;
  }
  void Close() override {
    if (open_) ++closes;
    open_ = false;
    gone_ = false;
  }
  bool IsOpen() const override { return open_; }
  bool DeviceGone() const override { return open_ && gone_; }

  std::size_t Write(const char* data, std::size_t size, std::chrono::milliseconds) override {
    if (!open_ || gone_) return 0;
    write_sizes_.push_back(size);
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] != '\r') {
        partial_ += data[i];
        continue;
      }
      commands_.push_back(partial_);
      partial_.clear();
      ++written_;
      if (vanish_after_ > 0 && written_ >= vanish_after_) gone_ = true;
      ScriptedAnswer answer = default_answer_;
      for (const Rule& rule : rules_) {
        if (Matches(rule, commands_.back())) answer = rule.answer;
      }
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
      auto when = clock_.Now();
      for (auto& piece : answer) {
        when += piece.after;
        pending_.push_back({when, piece.bytes});
      }
    }
    return size;
  }

  std::size_t Read(char* data, std::size_t size, const ReadTimeouts& timeouts) override {
    const auto total_deadline = clock_.Now() + timeouts.total;
    if (!open_ || gone_) {
      clock_.AdvanceTo(total_deadline);
      return 0;
    }
    std::sort(pending_.begin(), pending_.end(),
              [](const Pending& a, const Pending& b) { return a.when < b.when; });
    std::size_t got = 0;
    LinkClock::TimePoint last_byte{};
    while (got < size) {
      auto limit = total_deadline;
      if (got > 0) limit = std::min(limit, last_byte + timeouts.inter_byte_gap);
      if (pending_.empty() || pending_.front().when > limit) {
        clock_.AdvanceTo(limit);  // the real port waits the time out
        break;
      }
      Pending& next = pending_.front();
      clock_.AdvanceTo(next.when);
      std::size_t n = std::min(size - got, next.bytes.size());
      std::memcpy(data + got, next.bytes.data(), n);
      bool end = std::memchr(next.bytes.data(), 4, n) != nullptr;
      next.bytes.erase(0, n);
      if (next.bytes.empty()) pending_.pop_front();
      got += n;
      last_byte = clock_.Now();
      if (end) break;
    }
    return got;
  }

 private:
  struct Pending {
    LinkClock::TimePoint when;
    std::string bytes;
  };
  struct Rule {
    std::string prefix;
    ScriptedAnswer answer;
  };
  static bool Matches(const Rule& rule, const std::string& command) {
    return command.rfind(rule.prefix, 0) == 0;
  }

  FakeClock& clock_;
  std::deque<ScriptedAnswer> script_;
  ScriptedAnswer default_answer_;
  std::vector<Rule> rules_;
  std::deque<Pending> pending_;
  std::string partial_;
  std::vector<std::string> commands_;
  std::vector<std::size_t> write_sizes_;
  std::vector<std::string> opened_paths_;
  std::vector<speed_t> speeds_;
  int open_error_ = 0;
  bool set_line_fails_ = false;
  bool open_ = false;
  bool gone_ = false;
  int vanish_after_ = 0;
  int written_ = 0;  // commands written since the port was made
};

}  // namespace ermolux::testing
