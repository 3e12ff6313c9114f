// The narrow interfaces through which the station's logic reaches what a
// window and an event loop give it, besides OperatorView: its two timers, the
// enabled state of the buttons and menus, the counter box and the value
// fields, the folder watch, posted calls and the starting of programs. The
// desktop implements them over Qt, a headless adapter without widgets, and
// tests with recording doubles.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/operator_view.h"
#include "settings/param_file.h"
#include "settings/vat_file.h"

namespace ermolux {

// The controls whose enabled state the station sets.
enum class Control {
  StartButton,   // `Command1`, "Έναρξη Εκτύπωσης"
  StopButton,    // `Command2`, "Διακοπή Εκτύπωσης"
  ReportsMenu,   // `reports`, "Ισοζύγια"
  SettingsMenu,  // `Settings`, "Επιλογές"
};

// The value fields' texts as the operator reads them (UTF-8). An empty
// `currency` leaves that field as it was.
struct ValueFields {
  std::string port;
  std::string baud;
  std::string file;
  std::string ecr;
  std::string description;
  std::string comments;
  std::string currency;
};

// What the parameters dialog needs from the station.
struct ParametersDialogHooks {
  // Message boxes (required).
  OperatorView* view = nullptr;
  // The register search `Timer2`: off while the dialog is loaded, on again when
  // it closes in any way (the save included, before `end_program`).
  std::function<void()> timer2_off;
  std::function<void()> timer2_on;
  // After a save: close the main window, which runs the program's shutdown.
  std::function<void()> end_program;
  // param.ini cannot be read (opening, "Eπαναφορα") or written (save): the
  // program ends with a message giving the failure's number and description.
  // When empty, the dialog shows such a message itself and calls `end_program`.
  std::function<void(const Failure&)> fatal;
  // Runs the body of a button's action ("Kαταχωρηση", "Eπαναφορα") as a
  // handler of the program, so that no timer tick starts inside it while its
  // message boxes let events through. When empty, the body runs directly.
  std::function<void(const std::function<void()>&)> as_handler;
  std::string param_file = kParamFileName;
  std::string vat_file = kVatFileName;
};

// The main window's own parts, beyond OperatorView.
class StationWindow {
 public:
  virtual ~StationWindow() = default;
  virtual void SetEnabled(Control control, bool enabled) = 0;
  // The start button as the default button with the focus, or neither.
  virtual void SetStartDefault(bool is_default) = 0;
  // The job counter box `receipt`.
  virtual void SetCounter(const std::string& text) = 0;
  virtual void ShowValueFields(const ValueFields& fields) = 0;
  // Text drawn directly on the window's surface, below the controls.
  virtual void DrawLine(const std::string& line) = 0;
  virtual void ClearDrawnText() = 0;
  // The parameters dialog, opened or brought to the front.
  virtual void OpenParameters(const ParametersDialogHooks& hooks) = 0;
  // The about window, not modal.
  virtual void ShowAbout() = 0;
  // ermolux.txt in the desktop's text viewer.
  virtual void OpenHelpText() = 0;
  // The program ends: every other window closes, the main window hides.
  virtual void CloseAll() = 0;
};

// A repeating timer of the event loop; its handler runs from the loop.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetInterval(std::chrono::milliseconds interval) = 0;
  virtual std::chrono::milliseconds Interval() const = 0;
  virtual bool IsActive() const = 0;
};

// A watch of a readable descriptor; it ends when the object goes (also
// from inside its own handler).
class ReadableWatch {
 public:
  virtual ~ReadableWatch() = default;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // A stopped timer with the interval that runs `on_timeout` at each period.
  virtual std::unique_ptr<Timer> MakeTimer(std::chrono::milliseconds interval,
                                           std::function<void()> on_timeout) = 0;
  // Runs `call` from the loop once the current handler has returned.
  virtual void Post(std::function<void()> call) = 0;
  // Runs `on_readable` from the loop whenever `fd` has something to read.
  virtual std::unique_ptr<ReadableWatch> WatchReadable(int fd, std::function<void()> on_readable) = 0;
};

// Watches a job folder: `on_job_event` runs when a file that may be a job
// (no working file, not hidden) is written, created or moved in.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // True when the folder is watched; an armed watch of another folder ends.
  virtual bool Arm(const std::string& folder, std::function<void()> on_job_event) = 0;
  virtual void Disarm() = 0;
  virtual bool Armed() const = 0;
};

// Starts a program without waiting for it and without a shell: the program
// and its arguments are passed as a list.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  virtual bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

}  // namespace ermolux
