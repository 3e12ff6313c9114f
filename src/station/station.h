// The operator station's logic: owns the device link, the text preparation,
// the interpreter, the polling loop, the two timers and the state they share
// for the life of the program. It runs start-up, the register search, the
// start and stop commands, the reports, programming, the shutdown, the
// command line and the unattended job. It reaches the window and the event
// loop only through OperatorView and the interfaces of station_ports.h; the
// desktop connects the buttons, menus, close box and signals to its handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/failure.h"
#include "link/serial_link.h"
#include "settings/parameters.h"
#include "jobfolder/job_poller.h"
#include "intake/station_control.h"
#include "ledger/ledger.h"
#include "station/station_activity.h"
#include "station/reports.h"
#include "station/station_ports.h"
#include "station/service_notifier.h"
#include "station/station_state.h"

namespace ermolux {

class JobIntake;
class StationMetrics;
struct OpenReceipt;
enum class StationActivity;

class JobPresenter;
class JobRunner;
class Ledger;
class PresentedLink;
class TextPreparer;

// Exit statuses of the programs.
inline constexpr int kExitNormal = 0;
// A failure ended the program (settings unreadable, port not opened, a job
// failed, ...); its message has been shown.
inline constexpr int kExitFailure = 1;
// The command line was not usable; nothing was sent.
inline constexpr int kExitBadCommandLine = 2;
// The unattended job printed, but the register refused or did not answer
// some commands; a copy of the job is in failed/.
inline constexpr int kExitPrintedWithFailures = 3;
// The unattended job was interrupted and kept, or set aside.
inline constexpr int kExitInterrupted = 4;
// The unattended job was not started because a receipt is open at the
// register: nothing was sent and the job file stays.
inline constexpr int kExitReceiptOpen = 5;
// SIGTERM and SIGINT end the program as the close box does, with the
// status 128 and the signal's number.

// The window's question about a receipt left open at the register: what
// the station says of it (`receipt_text`), then what each of the box's
// buttons does (Continue only where the job has a next command).
std::string ReceiptResolutionQuestion(const std::string& receipt_text, bool has_next);

// Steps that StationOptions::fault_probe is given.
inline constexpr const char* kStartUpStep = "start-up";              // after the port, before the search
inline constexpr const char* kPrintingStateStep = "printing state";  // the start command's texts

struct StationOptions {
  // `COMMan`: the program's arguments joined with single spaces; empty
  // without a command line.
  std::string command_line;
  // The register search's period (start-up gives `Timer2` this period).
  std::chrono::milliseconds search_period{1000};
  // Headless, the search never gives up: after each failed attempt its
  // pause doubles, up to this.
  std::chrono::milliseconds longest_search_pause{30000};
  // Printing starts once the register answers, whatever param.ini says (a
  // service started with --auto-start).
  bool auto_start = false;
  // Start-up opens the parameters dialog before the port and the search (a
  // first start whose port is wrong): the search follows when it closes.
  bool settings_first = false;
  // The unattended job's search sends "KXCL" at most once in this time, so a
  // register that refuses it at once is not asked thousands of times a second.
  std::chrono::milliseconds unattended_search_interval{1000};
  // `Timer1`'s period that the start command sets without a command line.
  std::chrono::milliseconds polling_period{1000};
  LinkTimings link_timings{};
  std::string delay_file = "delay.inf";
  // The device link's parts (port, clock, pause source). Empty: the serial
  // port and the pause file, as the programs use them; tests give a
  // scripted port and a clock of their own.
  std::function<LinkParts()> link_parts;
  std::string param_file = "param.ini";
  std::string vat_file = "vats.dat";
  // The job ledger, in the working folder.
  std::string ledger_file = "ledger.log";
  // No window: nobody can start printing again, so a port that cannot be
  // opened for a job is tried again at the next ticks instead of stopping,
  // and the register's search never gives up.
  bool headless = false;
  PollerOptions poller{};
  // Runs at the steps named kStartUpStep and kPrintingStateStep; a failure
  // it raises is met as a failure of that step (tests use it to reach the
  // recovery paths).
  std::function<void(const std::string& step)> fault_probe;
  // Ends the process at once with the status. The programs flush their
  // output and leave; tests record the call. After it has run the station
  // does nothing more.
  std::function<void(int status)> end_program;
};

// What the station reaches outside its logic. `folder_watch` may stay null:
// the station then watches job folders with inotify through `loop`.
struct StationPorts {
  OperatorView* view = nullptr;
  StationWindow* window = nullptr;
  EventLoop* loop = nullptr;
  ProgramStarter* programs = nullptr;
  FolderWatch* folder_watch = nullptr;
  // What monitoring is told of commands and of the jobs from the folder;
  // null without monitoring.
  StationMetrics* metrics = nullptr;
  // Callers on another thread that hand in jobs (the HTTP intake); null
  // without one. The station tells it what it is doing.
  JobIntake* intake = nullptr;
};

class Station {
 public:
  Station(Edition edition, StationOptions options, StationPorts ports);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Start-up: the loading of the main window. Without a command line it
  // ends with `Timer2` searching for the register; with one, the unattended
  // job runs to its end inside this call.
  void StartUp();

  Edition edition() const { return edition_; }
  StationState& state() { return state_; }
  SerialLink& link() { return *link_; }
  JobPoller& poller() { return *poller_; }
  Timer& timer1() { return *timer1_; }  // `Timer1`, the polling loop
  Timer& timer2() { return *timer2_; }  // `Timer2`, the register search

  // True once the program has ended; then `exit_status()` holds its status.
  bool ended() const { return ended_.load(); }
  // The window's close box while a handler may run (any thread): a wait for
  // a silent register is cut at once, and the end follows the handler.
  void RequestEnd() { end_requested_.store(true); }
  int exit_status() const { return exit_status_; }

  // The handlers, as the timers, buttons and menus run them.
  void SearchTick();                         // `Timer2`: one attempt of the register search
  void PollingTick();                        // `Timer1`: one tick of the polling loop
  void StartPrinting();                      // `Command1`, "Έναρξη Εκτύπωσης"
  void StopPrinting();                       // `Command2`, "Διακοπή Εκτύπωσης"
  void RunReport(const ReportEntry& entry);  // the four report entries
  void ShutdownEntry();                      // `end`, "Τερματισμός Ermolux"
  void OpenParameters();                     // `param`, "Παράμετροι"
  void ShowAbout();                          // `about`, "Περί Ermolux"
  void OpenHelpText();                       // `help_text`, "Ρυθμίσεις"
  void BasicProgramming();  // `basic_programming`, "Βασικός Προγρ. Ταμειακής"
  void MainWindowEnds();    // the end of the main window (close box, job done)
  // SIGTERM or SIGINT: ends the program as the close box does.
  void EndBySignal(int signal_number);

  // ---- a receipt left open at the register ----
  // The operator's three resolutions, from any face (the window's dialog,
  // the command line, the HTTP API, the fleet's control topics). Continue:
  // the job that left it goes on from its next command (a command in flight
  // needs the operator's word on what the register's display shows).
  // Settled: the receipt was finished at the register by hand. Voided: it
  // was voided there, and its job prints again, whole, in a new receipt.
  // Nothing when done; otherwise why not (UTF-8 Greek).
  std::optional<std::string> ContinueOpenJob(std::optional<bool> in_flight_taken);
  std::optional<std::string> ReceiptSettled();
  // The receipt was voided at the register: its job prints again, whole.
  std::optional<std::string> ReceiptVoided();
  // The receipt the station holds as open now, if any.
  std::optional<LedgerJob> OpenReceipt();

  // ---- requests of outside callers (station_remote.h) ----
  // As the window's buttons and menus do them, where the window would let
  // the operator: nothing done, and why, where it would not.
  ControlResult RemoteStartPrinting();
  ControlResult RemoteStopPrinting();
  ControlResult RemoteReport(const ReportEntry& entry);
  void exitprg(const std::string& multi);

 private:
  std::optional<Parameters> LoadStartUpSettings();
  void FillValueFields(const Parameters& settings);
  void ShowSearching();
  void ShowReady();
  void ShowPrintingState();
  // The command line's job: the search without a limit on its attempts,
  // then the job's run, whose outcome decides how the program ends.
  struct UnattendedRun {
    JobOutcome outcome = JobOutcome::Failed;
    std::optional<Failure> failure;  // why nothing (or not all) was printed
    int status = kExitFailure;       // the program's exit status for it
    bool told = false;               // the operator has been told what happened
  };
  void UnattendedJob(const Parameters& settings);
  bool FindRegisterUnattended();
  UnattendedRun RunUnattendedJob(const std::string& job_path, const Parameters& settings);
  // The unattended job met a job ledger that cannot be read or written.
  void LedgerFailed(UnattendedRun& run, const Failure& failure);
  // The job ledger and the runner of jobs under it, made at the first job.
  JobRunner& Runner();
  // The translation of a job's bytes under `settings`: vats.dat as it is
  // when the job starts, the edition, the text preparation.
  JobTranslation Translation(const JobSettings& settings);
  // The report's texts before and after its command (also the daily Z
  // record's inside a job).
  void ReportBegins(const ReportEntry& entry);
  void ReportEnds();
  // Tells the intake, when there is one, what the station is doing.
  void Publish(StationActivity activity);
  void RecoverIntoParameters(const std::string& what);
  // What the operator reads of a receipt left open (UTF-8 Greek): the job,
  // the commands acknowledged and the last of them, the one in flight.
  std::string ReceiptOpenText(const LedgerJob& holder);
  // The same for outside callers (the desk): the numbers, the commands' texts.
  ermolux::OpenReceipt OpenReceiptTold(const LedgerJob& holder);
  // The commands of a job left open, as far as its file still gives them.
  std::vector<std::string> HolderCommands(const LedgerJob& holder);
  // Tells the desk, when there is one, the receipt left open (or none).
  void TellIntakeOpenReceipt(const std::optional<LedgerJob>& holder);
  // Looks again whether a receipt is open (after a job, at start): tells the
  // operator once when that changes, and in a window offers the resolutions.
  void ReceiptStateChanged(bool offer = true);
  // Runs the register search at once when it waits (for the resolution of a receipt held open).
  void SearchAfterResolution();
  // Hands the ledger's jobs to the desk, where there is one.
  void SeedIntake();
  // Settled (finished by hand) or voided at the register: the ledger says
  // so, the callers are told, and the search and the jobs go again.
  std::optional<std::string> ResolvedAtTheRegister(bool voided);
  void OfferReceiptResolution(const LedgerJob& holder);
  void StartBatchFile();
  void EndWithMessage(const Failure& failure, int status);
  void EndProgram(int status, const std::string& reason);

  Edition edition_;
  StationOptions options_;
  StationPorts ports_;
  StationState state_;
  std::unique_ptr<FolderWatch> own_folder_watch_;
  std::unique_ptr<Timer> timer1_;
  std::unique_ptr<Timer> timer2_;
  std::unique_ptr<SerialLink> link_;
  std::unique_ptr<PresentedLink> presented_;  // the link as the handlers send through it, shown
  std::unique_ptr<Ledger> ledger_;            // opened with the first job
  std::unique_ptr<JobRunner> runner_;
  std::unique_ptr<TextPreparer> prep_;
  std::unique_ptr<JobPresenter> presenter_;  // what the operator sees of a job
  std::unique_ptr<JobPoller> poller_;
  StationHooks hooks_;
  ServiceNotifier notifier_;
  std::unique_ptr<Timer> alive_timer_;  // the service manager's watchdog
  int failed_searches_ = 0;             // failed attempts since the register last answered
  bool port_failure_told_ = false;      // the port failed and the operator was told
  bool report_from_menu_ = false;       // the report running now came from the menu
  StationActivity activity_ = StationActivity::kStarting;  // as last published
  std::string receipt_holder_;  // the job whose open receipt was told last ("" none)
  std::optional<Parameters> command_line_settings_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> end_requested_{false};
  int exit_status_ = kExitNormal;
};

// The process's own end: flushes standard output and error and leaves at
// once; the platform releases the port and every file.
void EndProcessNow(int status);

}  // namespace ermolux
