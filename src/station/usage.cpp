/*
 * Answers a first argument that only asks for information, and builds the texts for it.
 * AnswerInfoRequest compares that argument with three words, sends the usage text, the version
 * line or the settings check to the caller's stream, and gives back an exit status; an empty
 * result tells the caller to go on as usual. The edition passed in selects the program name and
 * description from a switch here and the version numbers from the edition table, so both sources
 * must know an edition. Nothing mutable is kept between calls.
 */
#include "station/usage.h"

#include <cstring>

#include "common/project_version.h"
#include "station/settings_check.h"

namespace ermolux {

namespace {

// Both pointers refer to string literals, which live as long as the program, so the struct can be
// copied and dropped freely and nobody frees them.
struct EditionInfo {
  const char* program;
  // Goes into the middle of a sentence in UsageText ("ermolux is the general edition of the ..."),
  // so it carries its own article and has no capital and no full stop.
  const char* description;
};

// The switch has no default, which lets a compiler warn about an enumerator without a case. An
// edition added without one still runs, but under the general edition's name and description.
EditionInfo Info(Edition edition) {
  switch (edition) {
    case Edition::Vanta:
      return {"ermolux4vanta", "the Vanta edition"};
    case Edition::Vanta1:
      return {"ermolux4vanta1", "the Vanta 1 edition"};
    // Leaves the switch to share the return below it, which also serves a value outside the
    // enumerators, so each path returns a filled struct.
    case Edition::General:
      break;
  }
  return {"ermolux", "the general edition"};
}

// Adjacent literals that the compiler joins into one string: each line needs its own \n, or it
// runs into the next. The text is the same for every edition, so what depends on the edition
// belongs in UsageText. It is streamed and not used as a format, which is why the %s in it stands
// as written. The example's options 0110001 read in order: no item codes, descriptions yes,
// comments yes, payment as in the file, keyboard not locked, no direct departments, quantities
// yes.
const char kUsageBody[] =
    "Prints the receipts that a host application writes as print files on a Greek\n"
    "electronic cash register connected to a serial port.\n"
    "\n"
    "Without arguments the program reads param.ini and vats.dat in the working\n"
    "directory, opens the main window and looks for the register; it then takes\n"
    "jobs from the job folder (print-manager mode) or prints one job and ends.\n"
    "\n"
    "With a command line it prints one job unattended and ends. Six fields,\n"
    "separated by commas or spaces:\n"
    "  PORT     com1 to com9 (/dev/ttyS0 to /dev/ttyS8, or ERMOLUX_COM1 to\n"
    "           ERMOLUX_COM9), a device path, or tcp://HOST:PORT for a register\n"
    "           behind a serial-to-Ethernet converter in raw TCP mode\n"
    "  BAUD     the line's baud rate, for instance 9600\n"
    "  FILE     the print file, deleted once it is printed\n"
    "  DELAY    a delay value, kept with the settings (0)\n"
    "  TYPE     the register type: vorav or pos21 (any other: no descriptions)\n"
    "  OPTIONS  seven characters: item codes (0 none, 1 numeric, 2 alphanumeric),\n"
    "           descriptions, comments, payment (0 as in the file, 1 always the\n"
    "           main currency, 2 always the second currency), keyboard locked,\n"
    "           direct departments, quantities (1 yes, 0 no)\n"
    "  Example: com1,9600,receipt.prn,0,vorav,0110001\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the program's name, the project's version and the\n"
    "             edition's own version (the about window's) and end\n"
    "  --check-settings  check param.ini, vats.dat, http.ini and the job folder in\n"
    "             the working directory, open the port and close it again (sending\n"
    "             nothing), say what is wrong, and end with status 0 (usable) or 1\n"
    "  --continue-open-job  [--in-flight-taken | --in-flight-not-taken]\n"
    "             a receipt left open at the register: the job that opened it goes\n"
    "             on from its next command; a command in flight needs the word on\n"
    "             what the register's display shows (taken: it is on the receipt;\n"
    "             not taken: it is sent again)\n"
    "  --receipt-voided  the receipt left open was voided at the register: the job\n"
    "             that opened it prints again, whole, in a new receipt\n"
    "  --receipt-settled  the receipt left open was finished at the register by\n"
    "             hand: the rest of its job is never sent, and jobs go again\n"
    "             Each asks the station running in the working directory; when\n"
    "             none runs the ledger is resolved here, and a job started with a\n"
    "             command line goes on (or prints again) at once, ending with its\n"
    "             own status; otherwise status 0 done, 1 refused (the reason on\n"
    "             standard error), 2 an unknown argument\n"
    "\n"
    "Before the six fields, or alone, for a station without a command line:\n"
    "  --auto-start  start printing as soon as the register answers, whatever\n"
    "             param.ini says of the automatic start (the service units)\n"
    "  --settings  open the parameters dialog before looking for the register\n"
    "             (ermolux-launch adds it when param.ini's port cannot be opened\n"
    "             and no single register was found); ignored headless\n"
    "\n"
    "Exit status:\n"
    "  0        the job was printed whole\n"
    "  1        nothing was printed because of a failure (its message is shown)\n"
    "  2        the command line is not usable\n"
    "  3        printed with failures (a copy of the job is kept in failed/)\n"
    "  4        interrupted; the job is kept and set aside\n"
    "  5        not started because a receipt is open at the register\n"
    "  128+N    ended by signal N (SIGTERM, SIGINT, SIGHUP)\n"
    "\n"
    "Environment:\n"
    "  ERMOLUX_HEADLESS=1        run without windows; every message box becomes a\n"
    "                            line \"caption: text\" on standard error (also\n"
    "                            when neither DISPLAY nor WAYLAND_DISPLAY is set)\n"
    "  ERMOLUX_COM1..ERMOLUX_COM9  the device that com1 to com9 name\n"
    "  ERMOLUX_HOME=DIR          the working folder that ermolux-launch uses\n"
    "  ERMOLUX_TRACE=FILE        write a trace of every exchange with the register\n"
    "  ERMOLUX_ANSWER_WAIT=MS    how long each write waits for the register's\n"
    "                            answer (default 5000; a slow converter)\n"
    "  ERMOLUX_ENCODING=auto|cp1253|utf-8  the print files' encoding\n"
    "  ERMOLUX_HTTP=HOST:PORT    also take jobs over HTTP (print-manager mode);\n"
    "                            stands in for listen in http.ini\n"
    "\n"
    "Jobs over HTTP (print-manager mode). http.ini beside param.ini, one\n"
    "\"name = value\" a line (# begins a note):\n"
    "  listen = HOST:PORT        where to listen (loopback: plain HTTP)\n"
    "  token_sha256 = HEX        SHA-256 of the bearer token callers send\n"
    "                            (printf %s TOKEN | sha256sum)\n"
    "  origins = URL ...         the browser origins let in\n"
    "  wait = SECONDS            how long a post waits for its job (60)\n"
    "  certificate = FILE        HTTPS: certificate (chain) and key, PEM\n"
    "  key = FILE\n"
    "  Any address other than a loopback one needs the token and HTTPS. An\n"
    "  http.ini that cannot be read or parsed keeps the intake off (logged).\n"
    "  POST /jobs        the print file, the job id in Idempotency-Key: 200 with\n"
    "                    the report once printed, 202 with Location while on its\n"
    "                    way, 409 for a known id with another file, 422 for a\n"
    "                    file that is refused, 503 when not printing\n"
    "  GET /jobs?since=T jobs handed in after T (RFC 3339), a page at a time\n"
    "  GET /jobs/ID      a job's report\n"
    "  GET /status       the state, the receipt counter, the jobs waiting; 503\n"
    "                    with the job while a receipt is open at the register\n"
    "  GET /health       200 while printing, 503 otherwise\n"
    "  GET /metrics      Prometheus metrics\n"
    "  GET /openapi.json the API's description\n"
    "  GET /             the station page: state, recent jobs, failed/, actions\n"
    "  GET /station      the state, port, register, counter, time up, the open\n"
    "                    receipt and the recent jobs; GET /events the same as\n"
    "                    server-sent events\n"
    "  GET /failed       the jobs in failed/ with their notes; GET /failed/NAME\n"
    "  POST /printing/start, /printing/stop, /reports/x, /reports/z\n"
    "  POST /register/continue  continue the job that left a receipt open\n"
    "                    ({\"in_flight\": \"taken\"|\"not-taken\"} for a command\n"
    "                    sent without an answer); POST /register/voided: it\n"
    "                    was voided at the register (the job prints again);\n"
    "                    POST /register/settled: it was finished there by\n"
    "                    hand. Each action: 200 done,\n"
    "                    409 refused (error says why), 503 not now\n"
    "  Limits: 1 MB a body, 16 KB and 100 lines of headers, 5 s to send a\n"
    "  request, 256 connections, 16 event streams.\n"
    "\n"
    "Notable events (job taken, job printed, command refused or unanswered, port\n"
    "failure, job failure) are logged one a line on standard error.\n";

}  // namespace

// The struct from Info is gone when this returns, but the pointer stays good because it refers to
// a literal.
const char* EditionProgramName(Edition edition) { return Info(edition).program; }

std::string EditionVersionNumber(Edition edition) {
  // The about window's numbers, from the edition table.
  const EditionVersion& version = EditionRowOf(edition).version;
  // Each number is written in plain decimal without padding, so 6, 0 and 0 give "6.0.0" and a
  // minor of 10 gives "6.10.0".
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.revision);
}

std::string UsageText(Edition edition) {
  const EditionInfo info = Info(edition);
  // The first piece is made a std::string because two char pointers cannot be added; each further
  // + then works from the left on that string, and brackets around two literals would not compile.
  // The seven blanks before the later command forms match the width of "Usage: ", so the program
  // names stand in one column.
  return std::string("Usage: ") + info.program + " [PORT,BAUD,FILE,DELAY,TYPE,OPTIONS]\n" + "       " +
         info.program + " [--auto-start] [--settings]\n" + "       " + info.program +
         " --continue-open-job [--in-flight-taken | --in-flight-not-taken]\n" + "       " +
         info.program +
         " --receipt-voided | --receipt-settled | --check-settings | --help | --version\n" +
         info.program + " is " + info.description + " of the Ermolux fiscal-printing bridge.\n" +
         kUsageBody;
}

std::string VersionLine(Edition edition) {
  // Two independent versions in one line: the project's constant, which does not depend on the
  // edition, and the number looked up for this edition.
  return std::string(EditionProgramName(edition)) + " " + kProjectVersion + " (edition version " +
         EditionVersionNumber(edition) + ")\n";
}

// Only argv[1] is looked at: "--auto-start --help" is not answered here, while "--version" is
// answered whatever follows it. A status of 0 is still a result, so callers must ask whether the
// optional holds a value, not whether the value is nonzero.
std::optional<int> AnswerInfoRequest(Edition edition, int argc, const char* const* argv,
                                     std::ostream& out) {
  // The count is tested first, so argv[1] is read only when it exists; the null test then keeps
  // strcmp from a null pointer.
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  if (std::strcmp(argv[1], "--help") == 0) {
    out << UsageText(edition);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    out << VersionLine(edition);
  } else if (std::strcmp(argv[1], "--check-settings") == 0) {
    // The one answer whose status is not fixed: the check's own result is passed on, so a script
    // can tell usable settings from unusable ones.
    return RunSettingsCheck(out);
  } else {
    // Reached before anything is written, so the stream is untouched when the command line is read
    // as usual.
    return std::nullopt;
  }
  // Pushes the text out before the status is handed back, so the answer does not depend on how the
  // caller then ends the process.
  out.flush();
  return 0;
}

}  // namespace ermolux
