// The simulator's settings, from its command line and from script files that
// hold the same options one a line, and the escapes its texts use.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace ecrsim {

// The answer to commands that contain `match`: pieces written in order, with
// the piece pause between them.
struct AnswerRule {
  std::string match;
  std::vector<std::string> pieces;
};

struct SimOptions {
  // Listen on 127.0.0.1 at this TCP port instead of making a pseudo-terminal
  // (0: a free port); -1: the pseudo-terminal.
  int tcp_port = -1;
  std::string link_path;            // symbolic link to the pseudo-terminal; none when empty
  std::string log_path;             // command log; none when empty
  std::string receipt_path;         // rendered receipt; "-" is standard output; none when empty
  bool print_receipt = false;       // also write the receipt to standard output at exit
  std::vector<AnswerRule> answers;  // the first rule that matches answers
  int silent_first = 0;             // no answer to the first N writes of a command
  std::string silent_match;         // ... only of commands that contain this text
  std::chrono::milliseconds piece_pause{100};
  std::chrono::milliseconds answer_delay{0};
  std::string delay_match;  // the answer delay only for commands that contain this text
  long baud = 0;            // pace bytes at this rate (10 bits a byte); 0: no pacing
  // Faults of the line (-1: none). After the Nth command has been answered
  // (and its answer read), the terminal is closed: with `close_after` the
  // link stays, with `vanish_after` the link is removed as well (a device
  // unplugged). Over TCP both close the connection and the listener. With `return_after` a new terminal (and link) comes back that
  // long after. From command N+1 on, `silent_after` answers nothing.
  int close_after = -1;
  int vanish_after = -1;
  std::chrono::milliseconds return_after{-1};
  int silent_after = -1;
  bool help = false;
  bool version = false;
};

// Texts of the options take these escapes: \xHH a byte, \r \n \t, \s a blank,
// \| a bar (an unescaped bar separates the pieces of an answer), \\ a backslash.
std::string Unescape(std::string_view text);
std::vector<std::string> SplitPieces(std::string_view text);

// A command as the log writes it: bytes below 32, above 127 and the
// backslash as \xHH (upper-case hex), everything else as it is.
std::string EscapeForLog(std::string_view bytes);

// Applies one option (its name without the dashes). Throws
// std::invalid_argument with a message for an unknown name or a bad value.
void ApplyOption(SimOptions& options, std::string_view name, std::string_view value);

// Parses the arguments (without the program name): "--name VALUE",
// "--name=VALUE", "--help". Throws std::invalid_argument.
SimOptions ParseOptions(const std::vector<std::string>& args);

// Reads a script: one option a line without the dashes ("error KXCL=2"),
// blank lines and lines that begin with "#" skipped. Throws std::invalid_argument.
void ReadScript(const std::string& path, SimOptions& options);

extern const char kUsage[];

}  // namespace ecrsim
