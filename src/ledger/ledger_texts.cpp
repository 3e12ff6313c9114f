/*
 * Builds the message about an interrupted job and sets offers_continue in the same branch that
 * writes the OK and Cancel lines, so text and choice agree.
 */
#include "ledger/ledger_texts.h"

namespace ermolux {

OpenJobQuestion AskAboutOpenJob(const LedgerJob& job, const std::string& in_flight_command) {
  OpenJobQuestion question;
  std::string& text = question.text;
  text = "Η εκτύπωση του αρχείου [" + job.identity.path + "] διακόπηκε.\r";
  text += "Η ταμειακή επιβεβαίωσε " + std::to_string(job.acknowledged) +
          (job.acknowledged == 1 ? " εντολή" : " εντολές") + " της εργασίας.\r";
  // A command in flight takes precedence over a restart, so with both only the lost answer is
  // told; command numbers start at 1, and 0 means none.
  if (job.in_flight != 0) {
    text += "Η απάντηση στην εντολή " + std::to_string(job.in_flight);
    if (!in_flight_command.empty()) text += " (" + in_flight_command + ")";
    text += " χάθηκε: δεν είναι γνωστό αν η ταμειακή την εκτέλεσε.\r";
  } else if (!job.same_boot) {
    text += "Ο υπολογιστής ξεκίνησε ξανά μετά τη διακοπή: οι τελευταίες εγγραφές μπορεί να χάθηκαν.\r";
  }
  if (job.CanContinue()) {
    question.offers_continue = true;
    text += "Η απόδειξη έχει μείνει ανοιχτή στην ταμειακή.\r\r";
    text += "Εντάξει: συνέχεια με την εντολή " + std::to_string(job.next_command) + "\r";
    text += "Άκυρο: η εργασία μπαίνει στην άκρη (αντίγραφο στο failed)";
  } else {
    // The leading "\r" gives a blank line, because the text before it already ends with one.
    text += "\rΗ εργασία μπαίνει στην άκρη (αντίγραφο στο failed). Ελέγξτε την απόδειξη στην ταμειακή.";
  }
  return question;
}

}  // namespace ermolux
