// Renders what the register prints for the commands it carried out: sale
// lines with quantities, discounts and surcharges, subtotals, payments,
// comments, the footer, X and Z reports, programming lines. The register's
// character codes are turned back into Greek letters, so that a person reads
// the receipt. Output is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ecrsim {

// The register's characters as UTF-8: the Greek letters of the register's
// own codes (133..141 Γ Δ Θ Λ Ξ Π Φ Ψ Ω, 102 Σ, the small letters), ASCII as it
// is, any other byte as its Windows-1253 character ("?" where it has none).
// Capitals that look like Latin letters travel as those letters and stay so.
std::string RegisterTextToUtf8(std::string_view bytes);

class ReceiptRenderer {
 public:
  // Width of a printed line, in characters.
  static constexpr std::size_t kWidth = 40;

  // One command that the register carried out (without its carriage return).
  void Command(const std::string& command);

  const std::vector<std::string>& Lines() const { return lines_; }
  std::string Text() const;  // the lines, each ended by a line feed

 private:
  void Emit(const std::string& line);
  void Row(const std::string& left, const std::string& right);
  void OpenReceipt();
  void CloseReceipt();
  void ResetEntry();
  void Sale(std::int64_t price, const std::string& key, std::string_view text);
  void Adjust(std::int64_t amount, std::string_view text);
  void Percent(std::int64_t hundredths_of_percent, std::string_view text);
  void Subtotal();
  void Payment(std::optional<std::int64_t> amount, const std::string& key);
  bool Report(const std::string& digits);
  void Unknown(const std::string& command);

  std::vector<std::string> lines_;
  // The entry being keyed.
  bool negative_ = false;
  double quantity_ = 1.0;
  std::optional<std::string> quantity_whole_;  // "KX<W>. " waits for its decimals
  std::optional<std::string> department_;      // "KX<vat>PL" waits for "KX<price>AC"
  bool after_subtotal_ = false;
  std::string previous_;
  // The open receipt.
  bool open_ = false;
  int receipt_number_ = 0;
  std::int64_t total_ = 0;
  std::int64_t paid_ = 0;
  std::int64_t last_item_ = 0;
  // Since the last daily Z report.
  int day_receipts_ = 0;
  std::int64_t day_total_ = 0;
  int z_number_ = 0;
};

}  // namespace ecrsim
