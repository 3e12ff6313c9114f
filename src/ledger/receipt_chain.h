// The jobs of a receipt that is still open at the register. A job whose own
// file leaves its receipt open (sales without the closing payment: the
// cashier closes it on the register's keys, or the host sends one receipt in
// two files) is printed whole and its file deleted, but its items stay in a
// receipt that the next job goes on with. Should that receipt be voided at
// the register, those items must be printed again with the job that held
// it, so a copy of each such job is kept in "open-receipt" in the working
// folder until the receipt closes:
//
//   open-receipt/000001-print.1          kept: its items are in the open receipt
//   open-receipt/reprint-000001-print.1  the receipt was voided: printed again
//                                        before any other job
//
// Copies are written and synced before the job's file is deleted, named
// in order, never overwritten; a copy printed again is a job of its own in
// the ledger (its own path and inode), so a kill during its reprint leaves
// it holding the receipt as any other job would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ermolux {

class ReceiptChain {
 public:
  static constexpr const char* kFolderName = "open-receipt";

  explicit ReceiptChain(std::string working_folder);

  // Keeps a copy of a job printed whole whose file left the receipt open.
  // Throws Failure when it cannot be written.
  void Keep(const std::string& job_path, std::string_view bytes);
  // The receipt closed (a job's payment, or the operator settled it by hand):
  // the kept copies are no longer needed. Copies waiting to be printed again
  // are kept: they belong to the new receipt.
  void Closed();
  // The receipt was voided at the register: every kept copy is to be
  // printed again, in order, before any other job.
  void Voided();
  // The copies waiting to be printed again, in order (paths).
  std::vector<std::string> Reprints() const { return Paths(true); }
  // Paths of the kept copies, in order.
  std::vector<std::string> Kept() const { return Paths(false); }
  // A reprint has ended for good (printed, or set aside): its copy goes.
  void Reprinted(const std::string& path);

 private:
  std::vector<std::string> Names(bool reprints) const;
  std::vector<std::string> Paths(bool reprints) const;
  std::string folder_;
};

}  // namespace ermolux
