/*
 * Maps a command kind to a string literal with static lifetime, so callers may keep the pointer
 * and must not free it.
 */
#include "receipt/plan.h"

namespace ermolux {

const char* CommandKindName(CommandKind kind) {
  switch (kind) {
    case CommandKind::kSale:
      return "sale";
    case CommandKind::kModifier:
      return "modifier";
    case CommandKind::kSubtotal:
      return "subtotal";
    case CommandKind::kPayment:
      return "payment";
    case CommandKind::kComment:
      return "comment";
    case CommandKind::kFooter:
      return "footer";
    case CommandKind::kDailyZ:
      return "daily-z";
    case CommandKind::kProgramming:
      return "programming";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

}  // namespace ermolux
