// What the operator sees of the device link's outcomes. The link shows
// nothing; the station shows a command that the register refused or left
// unanswered, and a port that could not be opened, through these.
#pragma once

#include "common/operator_view.h"
#include "link/exchange_outcome.h"
#include "link/serial_link.h"

namespace ermolux {

// Caption of the box after a command that the register left unanswered.
inline constexpr const char* kNoAnswerCaption = "Μύνημα Φορολ. Εκτυπωτή";
// Caption of the box of a port that cannot be opened or set up.
inline constexpr const char* kPortCaption = "Μύνημα Ermolux";

// Shows `outcome` as a caller that shows failures does. The register's
// answer: the title "Σφάλμα !!!" followed by the answer, a repaint, a log
// line, and an error box with the program's title reading "Λάθος : ", the
// error, a carriage return and the answer. No answer after the last write:
// the title "Σφάλμα !!!" followed by the no-answer text, a repaint, and an
// information box with that text captioned "Μύνημα Φορολ. Εκτυπωτή".
// Anything else, and any outcome of a silent command, shows nothing.
// `item`: the command as the register prints it, named in the box of a job's
// command that failed (empty: not named).
void PresentExchange(OperatorView& view, const ExchangeOutcome& outcome, bool silent,
                     const std::string& item = "");

// Shows a port that could not be opened or set up: an error box with the
// message, captioned "Μύνημα Ermolux". Nothing for a port that opened.
void PresentPortOpening(OperatorView& view, const PortOpening& opening);

}  // namespace ermolux
