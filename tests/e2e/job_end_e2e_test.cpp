// Each way a job ends, in each way a job comes, in the built program headless
// on the register simulator: the unattended job on the command line, a job
// the print-manager station finds in its job folder, and a job posted to the
// station's HTTP intake on loopback. For each: what reached the register
// (the simulator's command log), whether the receipt counter counted it,
// whether the job file was deleted, the exit status or the HTTP answer, what
// the log or the answer calls it, and whether a copy with a note is in
// failed/.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_station.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Commands = std::vector<std::string>;

enum class End {
  kPrinted,               // every command acknowledged
  kPrintedWithARefusal,   // the register refused one sale (paper end); the rest went on
  kRefusedBeforeSending,  // a discount field the register would take as keys
  kNothingToPrint,        // an HTML page: no line gives the register a command
  kUnanswered,            // the register falls silent at the second sale: receipt left open
  kReceiptOpen,           // a second job after an unanswered one
};
enum class Mode { kUnattended, kFolder, kPosted };

enum class Counted {
  kYes,
  kNo,
  kNoCounter,  // the unattended job keeps no receipt counter
};
enum class JobFile {
  kDeleted,
  kStays,
  kNeverWritten,  // the intake answered before writing it into the job folder
};

struct Row {
  End end;
  Mode mode;
  Counted counted;
  JobFile file;
  std::optional<int> status;  // the exit status (unattended) or the HTTP status (posted)
  std::string says;           // the answer's outcome, error or state (posted); in the log (otherwise)
  bool copy_in_failed;
  Commands reached;  // what reached the register, in order (each command's beginning)
};

const char* Name(End end) {
  switch (end) {
    case End::kPrinted:
      return "PrintedWhole";
    case End::kPrintedWithARefusal:
      return "PrintedWithARefusedCommand";
    case End::kRefusedBeforeSending:
      return "RefusedBeforeSending";
    case End::kNothingToPrint:
      return "NothingToPrint";
    case End::kUnanswered:
      return "UnansweredMidReceipt";
    case End::kReceiptOpen:
      return "WhileAReceiptIsOpen";
  }
  return "";
}
const char* Name(Mode mode) {
  switch (mode) {
    case Mode::kUnattended:
      return "Unattended";
    case Mode::kFolder:
      return "JobFolder";
    case Mode::kPosted:
      return "Posted";
  }
  return "";
}

std::ostream& operator<<(std::ostream& out, Counted counted) {
  switch (counted) {
    case Counted::kYes:
      return out << "counted";
    case Counted::kNo:
      return out << "not counted";
    case Counted::kNoCounter:
      return out << "no counter";
  }
  return out;
}
std::ostream& operator<<(std::ostream& out, JobFile file) {
  switch (file) {
    case JobFile::kDeleted:
      return out << "deleted";
    case JobFile::kStays:
      return out << "stays";
    case JobFile::kNeverWritten:
      return out << "never written";
  }
  return out;
}
void PrintTo(const Row& row, std::ostream* out) { *out << Name(row.end) << " / " << Name(row.mode); }

// The search, then kReceipt's two sales and its cash payment.
const Commands kWhole = {"KXCL", "KX100R2", "KX200R2", "KX300T1"};
// The search only.
const Commands kSearch = {"KXCL"};
// The search, the first sale answered, the second written four times unanswered.
const Commands kCutAtTheSecondSale = {"KXCL", "KX100R2", "KX200R2", "KX200R2", "KX200R2", "KX200R2"};

// Each row: the end, the mode, counted, the job file, the exit or HTTP
// status; what the log or the answer calls it, a copy in failed/, what
// reached the register.
const std::vector<Row> kRows = {
    {End::kPrinted, Mode::kUnattended, Counted::kNoCounter, JobFile::kDeleted, 0,
     "unattended job printed: job1.prn", false, kWhole},
    {End::kPrinted, Mode::kFolder, Counted::kYes, JobFile::kDeleted, std::nullopt,
     "job printed: jobs/print.1", false, kWhole},
    {End::kPrinted, Mode::kPosted, Counted::kYes, JobFile::kDeleted, 200, "printed", false, kWhole},

    {End::kPrintedWithARefusal, Mode::kUnattended, Counted::kNoCounter, JobFile::kDeleted, 3,
     "job printed with failures: job1.prn", true, kWhole},
    {End::kPrintedWithARefusal, Mode::kFolder, Counted::kYes, JobFile::kDeleted, std::nullopt,
     "job printed with failures: jobs/print.1", true, kWhole},
    {End::kPrintedWithARefusal, Mode::kPosted, Counted::kYes, JobFile::kDeleted, 200,
     "printed with failures", true, kWhole},

    {End::kRefusedBeforeSending, Mode::kUnattended, Counted::kNoCounter, JobFile::kDeleted, 1,
     "job set aside: job1.prn: refused", true, kSearch},
    {End::kRefusedBeforeSending, Mode::kFolder, Counted::kNo, JobFile::kDeleted, std::nullopt,
     "job set aside: jobs/print.1: refused", true, kSearch},
    {End::kRefusedBeforeSending, Mode::kPosted, Counted::kNo, JobFile::kNeverWritten, 422, "job-refused",
     false, kSearch},

    {End::kNothingToPrint, Mode::kUnattended, Counted::kNoCounter, JobFile::kDeleted, 1,
     "job set aside: job1.prn: nothing to print", true, kSearch},
    {End::kNothingToPrint, Mode::kFolder, Counted::kNo, JobFile::kDeleted, std::nullopt,
     "job set aside: jobs/print.1: nothing to print", true, kSearch},
    {End::kNothingToPrint, Mode::kPosted, Counted::kNo, JobFile::kNeverWritten, 422, "no-command", false,
     kSearch},

    {End::kUnanswered, Mode::kUnattended, Counted::kNoCounter, JobFile::kStays, 4,
     "job interrupted: job1.prn: no answer", false, kCutAtTheSecondSale},
    {End::kUnanswered, Mode::kFolder, Counted::kNo, JobFile::kStays, std::nullopt,
     "job interrupted: jobs/print.1: no answer", false, kCutAtTheSecondSale},
    {End::kUnanswered, Mode::kPosted, Counted::kNo, JobFile::kStays, 200, "interrupted", false,
     kCutAtTheSecondSale},

    // Nothing of the second job reaches the register (the unattended job
    // sends not even the search).
    {End::kReceiptOpen, Mode::kUnattended, Counted::kNoCounter, JobFile::kStays, 5,
     "unattended job not started: the receipt of job1.prn is open at the register", false,
     kCutAtTheSecondSale},
    {End::kReceiptOpen, Mode::kFolder, Counted::kNo, JobFile::kStays, std::nullopt,
     "receipt open at the register: job jobs/print.1", false, kCutAtTheSecondSale},
    {End::kReceiptOpen, Mode::kPosted, Counted::kNo, JobFile::kNeverWritten, 503, "receipt-open", false,
     kCutAtTheSecondSale},
};

// Two sales and a cash payment (kReceipt) for every end but these two:
// a discount of "1a5b" after a sale, and a receipt saved as a web page.
const std::string kKeysInAField = Sale("1.00") + " dis  1a5b\r\n" + " to    1       1.00\r\n";
const std::string kWebPage =
    "<!DOCTYPE html>\r\n<html><body><table><tr><td>\xCA\xC1\xD6\xC5</td><td>1.00</td></tr></table>"
    "</body></html>\r\n";
// The next customer's receipt, after a receipt left open.
const std::string kNextCustomer = Sale("5.00") + " to    1       5.00\r\n";

// The row's simulator options and its jobs, in the order they come.
std::vector<std::string> SimulatorOptions(End end) {
  switch (end) {
    case End::kPrintedWithARefusal:
      return {"--error", "KX200R2=2"};
    case End::kUnanswered:
    case End::kReceiptOpen:
      return {"--silent-after", "2"};  // the search and the first sale answered
    default:
      return {};
  }
}
std::vector<std::string> Jobs(End end) {
  switch (end) {
    case End::kRefusedBeforeSending:
      return {kKeysInAField};
    case End::kNothingToPrint:
      return {kWebPage};
    case End::kReceiptOpen:
      return {kReceipt, kNextCustomer};
    default:
      return {kReceipt};
  }
}

// What one row's run came to.
struct Seen {
  Counted counted = Counted::kNoCounter;
  JobFile file = JobFile::kStays;
  std::optional<int> status;
  std::string says;      // the answer's outcome, error or state; or the log
  std::string job_path;  // the last job's path as the program names it (empty: never written)
  std::string body;      // the answer's body
};

class JobEnds : public HttpStation, public ::testing::WithParamInterface<Row> {
 protected:
  JobEnds() : HttpStation("ermolux_job_end_e2e") {}
  using StationOnSimulator::Sent;

  // The receipt counter and the state the station reports.
  int Counter() {
    const auto status = Client().Get("/status");
    if (!status) return -1;
    return Json::parse(status->body)["counter"].get<int>();
  }
  std::string State() {
    const auto status = Client().Get("/status");
    if (!status) return "";
    return Json::parse(status->body)["state"].get<std::string>();
  }

  // A post that waits as long as the intake does for the job's end (the
  // register's silence takes four writes of five seconds).
  httplib::Result PostAndWait(const std::string& id, const std::string& body) {
    httplib::Client client = Client();
    client.set_read_timeout(std::chrono::seconds(150));
    return client.Post("/jobs", httplib::Headers{{"Idempotency-Key", id}}, body, "text/plain");
  }

  std::set<std::string> JobFolder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work() / "jobs"))
      names.insert(entry.path().filename());
    return names;
  }

  // Whether the log tells how the job at `path` ended.
  bool EndLogged(const std::string& path) const {
    const std::string log = Stderr();
    for (const char* end :
         {"job printed: ", "job printed with failures: ", "job set aside: ", "job interrupted: "})
      if (log.find(end + path) != std::string::npos) return true;
    return false;
  }

  Seen RunUnattendedJobs(const std::vector<std::string>& jobs) {
    Seen seen;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const std::string path = "job" + std::to_string(i + 1) + ".prn";
      WriteFile(work() / path, jobs[i]);
      seen.status = RunUnattended(path);
      if (i + 1 < jobs.size()) {
        EXPECT_EQ(seen.status, std::optional<int>(4)) << "the first job leaves its receipt open\n"
                                                      << UnattendedStderr();
      }
      seen.job_path = path;
    }
    seen.says = UnattendedStderr();
    seen.file = fs::exists(work() / seen.job_path) ? JobFile::kStays : JobFile::kDeleted;
    return seen;
  }

  Seen RunFolderJobs(const std::vector<std::string>& jobs, bool taken) {
    Seen seen;
    StartStation();
    if (HasFatalFailure()) return seen;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      seen.job_path = "jobs/print." + std::to_string(i + 1);
      WriteFile(work() / seen.job_path, jobs[i]);
      if (i + 1 < jobs.size()) {
        EXPECT_TRUE(
            WaitFor([&] { return Stderr().find("receipt open at the register") != std::string::npos; },
                    90s))
            << "the first job leaves its receipt open\n"
            << Stderr();
      }
    }
    if (taken) {
      EXPECT_TRUE(WaitFor([&] { return EndLogged(seen.job_path); }, 90s)) << Stderr();
      // The counter goes up and the file goes right after the log line.
      WaitFor([&] { return !fs::exists(work() / seen.job_path); }, 5s);
    } else {
      // A job that is not to be taken: watched over several polling periods.
      std::this_thread::sleep_for(5s);
      EXPECT_EQ(Stderr().find("job taken: " + seen.job_path), std::string::npos) << Stderr();
    }
    seen.counted = Counter() > 0 ? Counted::kYes : Counted::kNo;
    seen.file = fs::exists(work() / seen.job_path) ? JobFile::kStays : JobFile::kDeleted;
    seen.says = Stderr();
    EXPECT_EQ(StopStation(), 128 + SIGTERM);
    return seen;
  }

  Seen RunPostedJobs(const std::vector<std::string>& jobs) {
    Seen seen;
    StartStation();
    if (HasFatalFailure()) return seen;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const std::set<std::string> before = JobFolder();
      const auto answer = PostAndWait("sale-" + std::to_string(i + 1), jobs[i]);
      if (!answer) {
        ADD_FAILURE() << "no answer: " << httplib::to_string(answer.error()) << "\n" << Stderr();
        return seen;
      }
      seen.status = answer->status;
      seen.body = answer->body;
      const Json body = Json::parse(answer->body);
      seen.says = body.value("outcome", body.value("error", ""));
      if (body.contains("state") && !body.contains("outcome")) seen.says = body["state"];
      seen.job_path = body.contains("job") ? "jobs/" + body["job"].get<std::string>() : "";
      if (i + 1 < jobs.size()) {
        EXPECT_EQ(seen.says, "interrupted") << "the first job leaves its receipt open\n" << answer->body;
        // The desk knows of the open receipt before it answers: the next
        // post, made at once, is refused.
        EXPECT_EQ(State(), "receipt-open") << Stderr();
        continue;
      }
      if (!seen.job_path.empty()) {
        seen.file = fs::exists(work() / seen.job_path) ? JobFile::kStays : JobFile::kDeleted;
      } else {
        seen.file = JobFolder() == before ? JobFile::kNeverWritten : JobFile::kStays;
      }
    }
    seen.counted = Counter() > 0 ? Counted::kYes : Counted::kNo;
    EXPECT_EQ(StopStation(), 128 + SIGTERM);
    return seen;
  }
};

TEST_P(JobEnds, CountDeleteAnswerAndSetAsideAsTheEndSays) {
  const Row& row = GetParam();
  // The post waits for the job's end longer than the register's silence lasts.
  WriteFile(work() / "http.ini", "wait = 90\n");
  StartSimulator(SimulatorOptions(row.end));
  if (HasFatalFailure()) return;
  const std::vector<std::string> jobs = Jobs(row.end);

  Seen seen;
  switch (row.mode) {
    case Mode::kUnattended:
      seen = RunUnattendedJobs(jobs);
      break;
    case Mode::kFolder:
      seen = RunFolderJobs(jobs, row.end != End::kReceiptOpen);
      break;
    case Mode::kPosted:
      seen = RunPostedJobs(jobs);
      break;
  }
  if (HasFatalFailure()) return;
  const std::string context = std::string(Name(row.end)) + " / " + Name(row.mode) + "\n" + seen.body +
                              "\n" + (row.mode == Mode::kUnattended ? UnattendedStderr() : Stderr());

  // What reached the register: each command's beginning, in order.
  const Commands sent = Sent();
  Commands heads;
  for (std::size_t i = 0; i < sent.size(); ++i)
    heads.push_back(i < row.reached.size() ? sent[i].substr(0, row.reached[i].size()) : sent[i]);
  EXPECT_EQ(heads, row.reached) << context;

  if (row.mode != Mode::kUnattended) {
    EXPECT_EQ(seen.counted, row.counted) << context;
  }
  EXPECT_EQ(seen.file, row.file) << context;
  if (row.mode != Mode::kFolder) {
    EXPECT_EQ(seen.status, row.status) << context;
  }
  if (row.mode == Mode::kPosted) {
    EXPECT_EQ(seen.says, row.says) << context;
  } else {
    EXPECT_NE(seen.says.find(row.says), std::string::npos) << context;
    // Never called printed when it was not printed whole.
    EXPECT_EQ(seen.says.find("job printed: " + seen.job_path) != std::string::npos,
              row.end == End::kPrinted)
        << context;
  }

  const std::vector<fs::path> copies = FailedCopies();
  ASSERT_EQ(copies.size(), row.copy_in_failed ? 1u : 0u) << context;
  if (row.copy_in_failed) {
    EXPECT_EQ(ReadFile(copies[0]), jobs.back()) << "the job's bytes as they came";
    EXPECT_FALSE(NoteOf(copies[0]).empty()) << "with a note";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, JobEnds, ::testing::ValuesIn(kRows), [](const auto& row) {
  return std::string(Name(row.param.end)) + "_" + Name(row.param.mode);
});

}  // namespace
}  // namespace ermolux::e2e
