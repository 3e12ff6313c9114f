/*
 * Turns one received command into a Reply: whether it is answered, with which bytes, and whether
 * it counts as carried out. Decide updates its counters before anything else, so it must be called
 * exactly once for each received command. The first case that applies returns, so the order of the
 * tests is their priority.
 */
#include "responder.h"

namespace ecrsim {
namespace {

// The register leaves the PC mode on this command and sends nothing.
constexpr const char* kNoAnswerCommand = "KX794ST";
constexpr const char* kEndOfTransmission = "\x04";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An answer that refuses the command: it carries "DE" and a number other than 00.
bool Refuses(const std::vector<std::string>& pieces) {
  // Joined first, because a rule may split the answer inside the marker: "D" and "E05" refuse only
  // together.
  std::string whole;
  for (const auto& piece : pieces) whole += piece;
  std::size_t marker = whole.find("DE");
  return marker != std::string::npos && whole.compare(marker, 4, "DE00") != 0;
}

}  // namespace

Reply Responder::Decide(const std::string& command) {
  if (command == last_command_) {
    ++repeats_;
  } else {
    last_command_ = command;
    repeats_ = 1;
  }
  ++seen_;
  Reply reply;
  reply.delayed = options_.delay_match.empty() || Contains(command, options_.delay_match);
  if (options_.silent_after >= 0 && seen_ > options_.silent_after) {
    reply.answered = false;
    reply.carried_out = false;
    return reply;
  }
  if (command == kNoAnswerCommand) {
    reply.answered = false;
    return reply;
  }
  // With silent_first 2, writes one and two stay unanswered and the third gets through.
  if (repeats_ <= options_.silent_first &&
      (options_.silent_match.empty() || Contains(command, options_.silent_match))) {
    reply.answered = false;
    reply.carried_out = false;
    return reply;
  }
  for (const auto& rule : options_.answers) {
    if (Contains(command, rule.match)) {
      reply.pieces = rule.pieces;
      reply.carried_out = !Refuses(rule.pieces);
      return reply;
    }
  }
  reply.pieces = {kEndOfTransmission};
  return reply;
}

}  // namespace ecrsim
