// vats.dat and the module mVat: the rates of the register's five VAT
// categories Α' to Ε' (register codes 1 to 5), kept as five little-endian
// IEEE 754 doubles (40 bytes, no header). Every operation opens and closes the
// file itself and caches nothing, so a lookup sees the file as it is on disk;
// a reader that looks rates up often keeps them with VatRatesFromBytes in a
// ParsedFile (common/whole_file.h), which reads the file again when it changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ermolux {

inline constexpr const char* kVatFileName = "vats.dat";
inline constexpr int kVatCategories = 5;

// Index i is category i+1; a rate is a plain percentage (24 means 24 %).
using VatRates = std::array<double, kVatCategories>;

// The texts of the dialog's five rate boxes `txtVatRate` 0 to 4.
using VatRateTexts = std::array<std::string, kVatCategories>;

// Reads the five rates; 0 on success, -1 when the file cannot be read. A
// missing file or missing bytes give 0 for the categories concerned.
int ReadVatRates(VatRates& rates, const std::string& path = kVatFileName);

// Writes the 40 bytes at offset 0 (the file is created when absent); 0 or -1.
int WriteVatRates(const VatRates& rates, const std::string& path = kVatFileName);

// The rate of category `index` (0 to 4); 0 on any error.
double VatRate(std::int16_t index, const std::string& path = kVatFileName);

// The rates that the file's bytes hold, as VatRate reads them: bytes past the
// 40th are ignored, missing ones read as 0 (so do the bytes of a missing or
// unreadable file, given as an empty text).
VatRates VatRatesFromBytes(const std::string& bytes);

// The dialog's save: for each box in order, points become commas (in `boxes`,
// so the operator sees the change), then the text is read as a number with a
// decimal comma. Stops at the first box that is not a number and returns -1;
// the boxes already handled keep their commas. Returns 0 when all five are read.
int CollectVatRates(VatRateTexts& boxes, VatRates& rates);

// What the five boxes show on opening: each rate in its shortest form with a
// decimal comma ("24", "6,5", "0"), or "0" everywhere when the file cannot be read.
VatRateTexts ShowVatRates(const std::string& path = kVatFileName);

// A box text as a number: blanks, an optional sign, digits and at most one
// decimal comma. False when it is not a number.
bool ParseVatRate(const std::string& text, double& value);

// A rate as the boxes show it.
std::string FormatVatRate(double rate);

}  // namespace ermolux
