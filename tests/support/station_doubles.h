// Doubles of what a window and an event loop give the station's logic: a
// window part that records what it is told, a message-box recorder, an event
// loop on poll() whose timers, descriptor watches and posted calls run only
// while a test lets it run, and a program starter that starts real programs
// (no shell) and records them. No Qt.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/station_ports.h"
#include "support/recording_view.h"

extern char** environ;

namespace ermolux::testing {

// RecordingView with the boxes in their own list and a hook that runs while a
// box is shown, as the operator's doing before answering.
class BoxView : public RecordingView {
 public:
  struct Box {
    std::string text;
    std::string caption;
    BoxIcon icon;
    BoxButtons buttons;
  };
  BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxButtons buttons) override {
    boxes.push_back({text, caption, icon, buttons});
    if (on_box) on_box();
    return RecordingView::ShowMessage(text, caption, icon, buttons);
  }
  // The status texts set, in order.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> statuses;
    for (const auto& call : calls)
      if (call.kind == "status") statuses.push_back(call.text);
    return statuses;
  }
  // The boxes as a headless run writes them: "caption: text", the program's
  // title for an empty caption, a carriage return shown as " / ".
  std::string BoxLines() const {
    std::string lines;
    for (const Box& box : boxes) {
      std::string text;
      for (std::size_t i = 0; i < box.text.size(); ++i) {
        if (box.text[i] == '\r') {
          text += " / ";
          if (i + 1 < box.text.size() && box.text[i + 1] == '\n') ++i;
        } else {
          text += box.text[i];
        }
      }
      lines += (box.caption.empty() ? std::string(kProgramTitle) : box.caption) + ": " + text + "\n";
    }
    return lines;
  }
  std::vector<Box> boxes;
  std::function<void()> on_box;
};

class RecordingWindow : public StationWindow {
 public:
  void SetEnabled(Control control, bool on) override { enabled[control] = on; }
  void SetStartDefault(bool is_default) override { start_default = is_default; }
  void SetCounter(const std::string& text) override { counter = text; }
  void ShowValueFields(const ValueFields& shown) override {
    const std::string currency = fields.currency;
    fields = shown;
    if (shown.currency.empty()) fields.currency = currency;
    ++value_fields_shown;
  }
  void DrawLine(const std::string& line) override { drawn.push_back(line); }
  void ClearDrawnText() override { drawn.clear(); }
  void OpenParameters(const ParametersDialogHooks& hooks) override {
    parameters.push_back(hooks);
    if (on_parameters) on_parameters(hooks);
  }
  void ShowAbout() override { ++abouts; }
  void OpenHelpText() override { ++help_texts; }
  void CloseAll() override { ++closed_all; }

  bool Enabled(Control control) const {
    auto it = enabled.find(control);
    return it == enabled.end() ? true : it->second;  // controls start enabled
  }

  std::map<Control, bool> enabled;
  bool start_default = false;
  std::string counter = "0";
  ValueFields fields;
  int value_fields_shown = 0;
  std::vector<std::string> drawn;
  std::vector<ParametersDialogHooks> parameters;
  std::function<void(const ParametersDialogHooks&)> on_parameters;
  int abouts = 0;
  int help_texts = 0;
  int closed_all = 0;
};

// An event loop that runs only inside RunUntil/RunFor: descriptors with
// poll(), timers by the steady clock, posted calls in order.
class TestLoop : public EventLoop {
  using Clock = std::chrono::steady_clock;

 public:
  class TestTimer : public Timer {
   public:
    TestTimer(std::chrono::milliseconds interval, std::function<void()> on_timeout)
        : interval_(interval), on_timeout_(std::move(on_timeout)) {}
    void Start() override {
      active_ = true;
      due_ = Clock::now() + interval_;
      ++starts;
    }
    void Stop() override { active_ = false; }
    void SetInterval(std::chrono::milliseconds interval) override {
      interval_ = interval;
      if (active_) due_ = Clock::now() + interval_;
    }
    std::chrono::milliseconds Interval() const override { return interval_; }
    bool IsActive() const override { return active_; }
    // Runs the handler as the loop does at the end of a period.
    void Fire() {
      due_ = Clock::now() + interval_;
      on_timeout_();
    }
    bool Due() const { return active_ && Clock::now() >= due_; }
    int starts = 0;

   private:
    std::chrono::milliseconds interval_;
    std::function<void()> on_timeout_;
    bool active_ = false;
    Clock::time_point due_{};
  };

  std::unique_ptr<Timer> MakeTimer(std::chrono::milliseconds interval,
                                   std::function<void()> on_timeout) override {
    auto timer = std::make_unique<TestTimer>(interval, std::move(on_timeout));
    timers_.push_back(timer.get());
    return std::unique_ptr<Timer>(new Owned(std::move(timer), *this));
  }

  void Post(std::function<void()> call) override { posted_.push_back(std::move(call)); }

  std::unique_ptr<ReadableWatch> WatchReadable(int fd, std::function<void()> on_readable) override {
    auto entry = std::make_shared<Watch>(Watch{fd, std::move(on_readable), true});
    watches_.push_back(entry);
    return std::make_unique<WatchHandle>(entry);
  }

  // Runs the loop until `done` holds or `limit` has passed; true when done.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end) return false;
      RunOnce(std::chrono::milliseconds(5));
    }
    return true;
  }
  void RunFor(std::chrono::milliseconds time) {
    RunUntil([] { return false; }, time);
  }
  // Runs the posted calls, and those that they post, without waiting.
  void RunPosted() {
    while (!posted_.empty()) {
      auto call = std::move(posted_.front());
      posted_.pop_front();
      call();
    }
  }
  // The posted calls waiting to run.
  std::size_t Posted() const { return posted_.size(); }
  // Descriptors watched now.
  std::size_t Watched() const {
    return static_cast<std::size_t>(
        std::count_if(watches_.begin(), watches_.end(), [](const auto& w) { return w->alive; }));
  }

 private:
  struct Watch {
    int fd;
    std::function<void()> on_readable;
    bool alive;
  };
  class WatchHandle : public ReadableWatch {
   public:
    explicit WatchHandle(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
    ~WatchHandle() override { watch_->alive = false; }

   private:
    std::shared_ptr<Watch> watch_;
  };
  // The timer handed out; it leaves the loop's list when it goes.
  class Owned : public Timer {
   public:
    Owned(std::unique_ptr<TestTimer> timer, TestLoop& loop) : timer_(std::move(timer)), loop_(loop) {}
    ~Owned() override {
      auto& list = loop_.timers_;
      list.erase(std::remove(list.begin(), list.end(), timer_.get()), list.end());
    }
    void Start() override { timer_->Start(); }
    void Stop() override { timer_->Stop(); }
    void SetInterval(std::chrono::milliseconds interval) override { timer_->SetInterval(interval); }
    std::chrono::milliseconds Interval() const override { return timer_->Interval(); }
    bool IsActive() const override { return timer_->IsActive(); }

   private:
    std::unique_ptr<TestTimer> timer_;
    TestLoop& loop_;
  };

  void RunOnce(std::chrono::milliseconds wait) {
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                  [](const auto& w) { return !w->alive; }),
                   watches_.end());
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Watch>> polled = watches_;
    for (const auto& w : polled) fds.push_back({w->fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0 && polled[i]->alive) polled[i]->on_readable();
    }
    const std::vector<TestTimer*> timers = timers_;
    for (TestTimer* timer : timers) {
      if (std::find(timers_.begin(), timers_.end(), timer) != timers_.end() && timer->Due()) {
        timer->Fire();
      }
    }
    while (!posted_.empty()) {
      auto call = std::move(posted_.front());
      posted_.pop_front();
      call();
    }
  }

  std::vector<TestTimer*> timers_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::shared_ptr<Watch>> watches_;
};

// Starts programs for real with posix_spawnp (no shell) and records each
// start; `refuse` makes every start fail without starting anything,
// `pretend` makes every start succeed without starting anything, and `wait`
// returns from a start only once its program has ended.
class SpawningStarter : public ProgramStarter {
 public:
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
  };
  ~SpawningStarter() override {
    for (pid_t pid : children_) ::waitpid(pid, nullptr, WNOHANG);
  }
  bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) override {
    starts.push_back({program, arguments});
    if (refuse) return false;
    if (pretend) return true;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      return false;
    }
    if (wait) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      return true;
    }
    children_.push_back(pid);
    return true;
  }
  std::vector<Start> starts;
  bool refuse = false;
  bool pretend = false;
  bool wait = false;

 private:
  std::vector<pid_t> children_;
};

// A folder watch that the test fires by hand: Arm keeps the folder and the
// handler, and `Event` runs the handler as a change in the folder would.
class ManualFolderWatch : public FolderWatch {
 public:
  bool Arm(const std::string& folder, std::function<void()> on_job_event) override {
    watched_folder = folder;
    handler_ = std::move(on_job_event);
    ++arms;
    return true;
  }
  void Disarm() override {
    handler_ = nullptr;
    watched_folder.clear();
  }
  bool Armed() const override { return static_cast<bool>(handler_); }
  // A change in the watched folder; nothing while the watch is off.
  void Event() {
    if (handler_) {
      auto handler = handler_;  // the handler may disarm the watch
      handler();
    }
  }
  std::string watched_folder;
  int arms = 0;

 private:
  std::function<void()> handler_;
};

}  // namespace ermolux::testing
