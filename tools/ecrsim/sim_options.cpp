/*
 * Turns command-line arguments and script lines into one SimOptions, and translates the escapes
 * used in their texts. ParseOptions and ReadScript only separate names from values; both hand each
 * pair to ApplyOption, which checks and stores it, and which calls ReadScript in turn for a
 * script. Options take effect in the order they are read, so a later single value replaces an
 * earlier one, while answer rules add up. The first bad option ends the reading with an exception.
 */
#include "sim_options.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>

namespace ecrsim {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text must be a number within both limits. An empty text, "12a", "+5", a leading blank
// and a value too large for long are all refused, because from_chars skips nothing and must stop
// exactly at the end.
long ParseNumber(std::string_view name, std::string_view value, long min, long max) {
  long number = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || ptr != value.data() + value.size() || number < min || number > max)
    throw std::invalid_argument("ecrsim: --" + std::string(name) + " wants a number from " +
                                std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
                                std::string(value) + "\"");
  return number;
}

// "TEXT=VALUE", split at the last "=" so that the text may hold one.
std::pair<std::string_view, std::string_view> SplitRule(std::string_view name, std::string_view value) {
  std::size_t eq = value.rfind('=');
  // An empty text is refused because it would be found in every command; an empty value passes
  // here.
  if (eq == std::string_view::npos || eq == 0)
    throw std::invalid_argument("ecrsim: --" + std::string(name) + " wants TEXT=VALUE, not \"" +
                                std::string(value) + "\"");
  return {value.substr(0, eq), value.substr(eq + 1)};
}

// Must name exactly the options whose value ApplyOption ignores. A flag missing here would swallow
// the argument after it, or fail as the last one.
bool TakesNoValue(std::string_view name) {
  return name == "help" || name == "version" || name == "print";
}

}  // namespace

// The defaults quoted here, such as the piece pause of 100, repeat the initial values in
// SimOptions, so change both together.
const char kUsage[] =
    "Usage: ecrsim [OPTION]...\n"
    "Stands in for a Greek electronic cash register on a pseudo-terminal. Prints\n"
    "the terminal's device path on the first line of standard output, answers every\n"
    "command (ended by a carriage return) with the end-of-transmission byte, gives no\n"
    "answer to KX794ST, and renders what the register prints. SIGTERM or SIGINT end\n"
    "it; the receipt is written then.\n"
    "\n"
    "  --tcp PORT           stand behind a serial-to-Ethernet converter instead: listen\n"
    "                       on 127.0.0.1:PORT (0: a free port) and serve one TCP\n"
    "                       connection at a time; the first line of standard output\n"
    "                       is then the port name tcp://127.0.0.1:PORT, and the\n"
    "                       faults below close the connection (and the listener)\n"
    "  --link PATH          also make a symbolic link to the terminal at PATH\n"
    "  --log FILE           write each command received to FILE, one a line, bytes\n"
    "                       below 32, above 127 and the backslash as \\xHH\n"
    "  --receipt FILE       write the rendered receipt to FILE (\"-\": standard output\n"
    "                       at exit); a file is rewritten after every command\n"
    "  --print              also write the rendered receipt to standard output at exit\n"
    "  --answer TEXT=BYTES  answer commands that contain TEXT with BYTES instead of\n"
    "                       the end-of-transmission byte; \"|\" splits the answer into\n"
    "                       pieces written with the piece pause between them\n"
    "  --error TEXT=NUM     answer commands that contain TEXT with \"DE\" and NUM\n"
    "  --silent-first N     give no answer to the first N writes of each command\n"
    "                       (consecutive writes of the same command count)\n"
    "  --silent-match TEXT  ... only of commands that contain TEXT\n"
    "  --piece-pause MS     pause between the pieces of an answer (default 100)\n"
    "  --answer-delay MS    pause before every answer (default 0); the register\n"
    "                       answers one command at a time, so a write that comes\n"
    "                       during the pause is answered after it\n"
    "  --delay-match TEXT   ... only before answers to commands that contain TEXT\n"
    "  --baud N             pace the bytes of both directions at N baud, 10 bits a\n"
    "                       byte, so the wire time of a real line is reproduced\n"
    "  --silent-after N     answer the first N commands only; later ones are logged,\n"
    "                       neither answered nor printed (a register gone silent)\n"
    "  --close-after N      close the terminal once the answer to the Nth command has\n"
    "                       been read: the client sees a hang-up, the link stays\n"
    "  --vanish-after N     the same, and remove the link too (a device unplugged)\n"
    "  --return-after MS    after --close-after or --vanish-after, make a new\n"
    "                       terminal (and the link) MS milliseconds later and print\n"
    "                       its device path on a new line of standard output\n"
    "                       (over TCP: listen again on the same port)\n"
    "  --script FILE        read options from FILE, one a line without the dashes\n"
    "                       (\"error KXCL=2\"); \"#\" begins a comment line\n"
    "  --help               show this text\n"
    "  --version            show the version of the bridge it comes with\n"
    "\n"
    "TEXT and BYTES take the escapes \\xHH, \\r, \\n, \\t, \\s (blank), \\| and \\\\.\n"
    "The first --answer or --error rule that matches a command answers it.\n";

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 's':
        out += ' ';
        break;
      case 'x':
        // Here i stands on the "x", so both digits must lie within the text. For \x41 that gives 4
        // * 16 + 1 = 65, the letter A; i then moves onto the last digit and the loop steps past
        // it.
        if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
          out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
          i += 2;
        } else {
          throw std::invalid_argument("ecrsim: \\x wants two hex digits in \"" + std::string(text) +
                                      "\"");
        }
        break;
      default:
        out += next;
        break;  // \\ and \| and any other escaped character
    }
  }
  return out;
}

// Splits the raw text before unescaping, since afterwards an escaped bar would look like a
// separator. The text a\|b|c gives the two pieces "a|b" and "c".
std::vector<std::string> SplitPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '|') {
      pieces.push_back(Unescape(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The rest is added even when empty, so the result has at least one piece and a closing bar adds
  // an empty one.
  pieces.push_back(Unescape(text.substr(start)));
  return pieces;
}

// The result can be given back to Unescape, which restores the same bytes: a backslash becomes
// \x5C, and no other backslash is left bare.
std::string EscapeForLog(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte above 127 would be negative, pass for one below 32 and index
    // kHex out of range.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 127 || byte == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Values are copied into the options, so the views need to live only for the call. Numbers are
// checked before they are stored; an exception leaves the options applied earlier in place.
void ApplyOption(SimOptions& options, std::string_view name, std::string_view value) {
  if (name == "help") {
    options.help = true;
  } else if (name == "version") {
    options.version = true;
  } else if (name == "print") {
    options.print_receipt = true;
  } else if (name == "tcp") {
    options.tcp_port = static_cast<int>(ParseNumber(name, value, 0, 65535));
  } else if (name == "link") {
    options.link_path = value;
  } else if (name == "log") {
    options.log_path = value;
  } else if (name == "receipt") {
    options.receipt_path = value;
  } else if (name == "answer") {
    // The split comes before unescaping, so an "=" inside the answer can be written as \x3D.
    // KX=1=OK answers commands containing "KX=1" with "OK".
    auto [text, bytes] = SplitRule(name, value);
    options.answers.push_back({Unescape(text), SplitPieces(bytes)});
  } else if (name == "error") {
    auto [text, number] = SplitRule(name, value);
    // Called only for its check. The digits are kept as typed, so 05 is answered as "DE05", with
    // its leading zero.
    ParseNumber(name, number, 0, 99999);
    options.answers.push_back({Unescape(text), {"DE" + std::string(number)}});
  } else if (name == "silent-first") {
    options.silent_first = static_cast<int>(ParseNumber(name, value, 0, 1000));
  } else if (name == "silent-match") {
    options.silent_match = Unescape(value);
  } else if (name == "piece-pause") {
    options.piece_pause = std::chrono::milliseconds(ParseNumber(name, value, 0, 600000));
  } else if (name == "answer-delay") {
    options.answer_delay = std::chrono::milliseconds(ParseNumber(name, value, 0, 600000));
  } else if (name == "delay-match") {
    options.delay_match = Unescape(value);
  } else if (name == "baud") {
    // Zero is allowed and turns pacing off.
    options.baud = ParseNumber(name, value, 0, 4000000);
  } else if (name == "silent-after") {
    options.silent_after = static_cast<int>(ParseNumber(name, value, 0, 1000000));
  } else if (name == "close-after") {
    // Starts at 1 because the simulator compares it with its count after adding the current
    // command, so 0 would never match.
    options.close_after = static_cast<int>(ParseNumber(name, value, 1, 1000000));
  } else if (name == "vanish-after") {
    options.vanish_after = static_cast<int>(ParseNumber(name, value, 1, 1000000));
  } else if (name == "return-after") {
    // Zero brings the device back at once; the negative default, which cannot be typed here, means
    // never.
    options.return_after = std::chrono::milliseconds(ParseNumber(name, value, 0, 600000));
  } else if (name == "script") {
    // The script's options take effect at this point, so options after it on the command line can
    // still override them.
    ReadScript(std::string(value), options);
  } else {
    throw std::invalid_argument("ecrsim: unknown option --" + std::string(name) + " (see --help)");
  }
}

SimOptions ParseOptions(const std::vector<std::string>& args) {
  SimOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A bare "--" is refused too, as it has no name.
    if (arg.substr(0, 2) != "--" || arg.size() == 2)
      throw std::invalid_argument("ecrsim: unexpected argument \"" + std::string(arg) +
                                  "\" (see --help)");
    arg.remove_prefix(2);
    // The first "=" ends the name and later ones belong to the value: --error=KXCL=2 becomes
    // "error" with "KXCL=2", which SplitRule divides again.
    std::size_t eq = arg.find('=');
    if (eq != std::string_view::npos) {
      ApplyOption(options, arg.substr(0, eq), arg.substr(eq + 1));
    } else if (TakesNoValue(arg)) {
      ApplyOption(options, arg, {});
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like, even if it begins with
      // dashes, and the increment keeps it from being read as an option.
      ApplyOption(options, arg, args[++i]);
    } else {
      throw std::invalid_argument("ecrsim: --" + std::string(arg) + " wants a value (see --help)");
    }
  }
  return options;
}

void ReadScript(const std::string& path, SimOptions& options) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("ecrsim: cannot read the script \"" + path + "\"");
  std::string line;
  while (std::getline(in, line)) {
    // A script with CR LF line ends would otherwise carry the carriage return into its values.
    // Other blanks at the end of a line stay part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line[begin] == '#') continue;
    // The views point into line, which the next getline overwrites, so they must not outlive this
    // round.
    std::string_view rest(line);
    rest.remove_prefix(begin);
    std::size_t space = rest.find_first_of(" \t");
    // Without a blank, space is npos and the whole rest of the line is the name, as for "print".
    std::string_view name = rest.substr(0, space);
    std::string_view value;
    if (space != std::string_view::npos) {
      value = rest.substr(space);
      // If only blanks follow the name, the search returns npos; the minimum turns that into the
      // full length and leaves an empty value.
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    }
    // The value stays empty when none was written, which flags ignore and ParseNumber refuses.
    ApplyOption(options, name, value);
  }
}

}  // namespace ecrsim
