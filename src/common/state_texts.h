// Every status and title text the station shows, in one place so that they
// stay consistent. UTF-8.
#pragma once

namespace ermolux::texts {

inline constexpr const char* kStatusSearching = "Εύρεση Ταμειακής!!! Πατήστε 793<ST> ";
inline constexpr const char* kTitleSearching = "Ermolux- Αναζήτηση";
inline constexpr const char* kStatusReady = "Ταμειακή ON-Line, Έτοιμη Για Εκτυπώσεις";
inline constexpr const char* kTitleReady = "Ermolux- Έτοιμο";
inline constexpr const char* kStatusOffline = "Ταμειακή OFF-Line !!!";
inline constexpr const char* kStatusAttempt = "Προσπάθεια ";
inline constexpr const char* kTitleFailed = "Ermolux- Σφάλμα !";
inline constexpr const char* kStatusWaiting = "Αναμονή Για Στοιχεία....";
inline constexpr const char* kTitleWaiting = "Ermolux- Αναμονή";
inline constexpr const char* kStatusPrinting = "Εκτυπωση Ενεργή.. Παρακαλώ Περιμένετε";
inline constexpr const char* kTitlePrinting = "Ermolux - Eκτυπώνει";
inline constexpr const char* kTitleErrorPrefix = "Σφάλμα !!!";
inline constexpr const char* kStatusStopped = "Διακοπή Εκτυπώσεων. Πατήστε Έναρξη Εκτυπώσεων!!!";
inline constexpr const char* kTitleStopped = "Ermolux- Διακόπηκε";
inline constexpr const char* kStatusReportFirstX =
    "Εκτέλεση Ισοζυγίου!!! Παρακαλώ περιμένετε για την ολοκλήρωση του";
inline constexpr const char* kStatusReport =
    "Εκτέλεση Ισοζυγίου!!! Παρακαλώ περιμένετε για την ολοκληρωσή του";
inline constexpr const char* kStatusReportDone = "Το Ισοζύγιο ολοκληρώθηκε";
inline constexpr const char* kStatusProgramming = "Έναρξη Προγραμματισμού Ταμειακής ......";
// A job left its receipt open at the register: nothing else is sent until
// the operator resolves it.
inline constexpr const char* kStatusReceiptOpen =
    "Ανοιχτή απόδειξη στην ταμειακή! Καμία εργασία δεν στέλνεται.";
inline constexpr const char* kTitleReceiptOpen = "Ermolux- Ανοιχτή απόδειξη";
// The job ledger cannot be written: printing waits until it can.
inline constexpr const char* kStatusLedgerBlocked =
    "Το βιβλίο εργασιών δεν γράφεται! Η εκτύπωση περιμένει.";

}  // namespace ermolux::texts
