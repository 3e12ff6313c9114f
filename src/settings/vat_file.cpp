/*
 * Stores the five VAT rates as 40 bytes of consecutive doubles and converts them to and from the
 * texts of the edit boxes. File reads go through ReadRateBytes, which fills a whole block, so the
 * decoding needs no length checks. No rates are cached: each call that takes a path opens the file
 * again.
 */
#include "settings/vat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "common/decimal.h"
#include "common/text_fields.h"

namespace ermolux {
namespace {

constexpr std::size_t kRateBytes = 8;
constexpr std::size_t kFileBytes = kRateBytes * kVatCategories;

// Puts the bytes together lowest first, so the file format does not depend on the machine's byte
// order: 24.0 is six zero bytes, then 0x38 and 0x40.
double DecodeRate(const unsigned char* bytes) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kRateBytes; ++i) bits |= std::uint64_t{bytes[i]} << (8 * i);
  return std::bit_cast<double>(bits);
}

void EncodeRate(double rate, unsigned char* bytes) {
  auto bits = std::bit_cast<std::uint64_t>(rate);
  for (std::size_t i = 0; i < kRateBytes; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Reads the file's first 40 bytes into `bytes`, zeros where the file is
// shorter. A missing file reads as zeros. False on any other error.
bool ReadRateBytes(const std::string& path, unsigned char (&bytes)[kFileBytes]) {
  // Clearing first is what makes the missing tail of a short file read as zeros.
  std::memset(bytes, 0, kFileBytes);
  // Never blocks on a FIFO or a terminal; only an ordinary file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT;
  struct stat info {};
  // Tests the opened descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < kFileBytes) {
    ssize_t got = ::read(fd, bytes + done, kFileBytes - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Drops a partly read block, so a failed read leaves no mix of rates and zeros.
  if (!ok) std::memset(bytes, 0, kFileBytes);
  return ok;
}

}  // namespace

int ReadVatRates(VatRates& rates, const std::string& path) {
  unsigned char bytes[kFileBytes];
  // On failure the caller's rates stay untouched.
  if (!ReadRateBytes(path, bytes)) return -1;
  for (std::size_t i = 0; i < rates.size(); ++i) rates[i] = DecodeRate(bytes + i * kRateBytes);
  return 0;
}

int WriteVatRates(const VatRates& rates, const std::string& path) {
  unsigned char bytes[kFileBytes];
  for (std::size_t i = 0; i < rates.size(); ++i) EncodeRate(rates[i], bytes + i * kRateBytes);
  // Opened without truncation: the first 40 bytes are overwritten in place and a longer file keeps
  // its tail.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  std::size_t done = 0;
  bool ok = true;
  while (done < kFileBytes) {
    // The offset follows `done`, so a short write goes on where it stopped.
    ssize_t put = ::pwrite(fd, bytes + done, kFileBytes - done, static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  // Some write errors show only at close, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}

double VatRate(std::int16_t index, const std::string& path) {
  // The index counts from 0, so 0 to 4 are valid; a 0 result can also mean an unreadable file or a
  // zero rate.
  if (index < 0 || index >= kVatCategories) return 0;
  unsigned char bytes[kFileBytes];
  if (!ReadRateBytes(path, bytes)) return 0;
  return DecodeRate(bytes + static_cast<std::size_t>(index) * kRateBytes);
}

VatRates VatRatesFromBytes(const std::string& bytes) {
  unsigned char padded[kFileBytes] = {};
  // Bytes past 40 are ignored, and a shorter text leaves the zeros of `padded`.
  std::copy_n(bytes.begin(), std::min(bytes.size(), kFileBytes), padded);
  VatRates rates{};
  for (std::size_t i = 0; i < rates.size(); ++i) rates[i] = DecodeRate(padded + i * kRateBytes);
  return rates;
}

bool ParseVatRate(const std::string& text, double& value) {
  return ReadDecimal(Trim(text, kSpaceAndTab), ",", value) == DecimalRead::Ok;
}

std::string FormatVatRate(double rate) {
  // Also catches negative zero, which would otherwise show as "-0".
  if (rate == 0) return "0";
  // Up to 15 significant digits, no trailing zeros: what the operator typed
  // shows as typed, and float noise stays hidden.
  char text[64];
  // With 15 digits, 0.1 + 0.2 shows as "0,3" and not as 0,30000000000000004.
  auto [ptr, ec] = std::to_chars(text, text + sizeof text, rate, std::chars_format::general, 15);
  std::string shown = ec == std::errc() ? std::string(text, ptr) : std::string("0");
  for (char& c : shown)
    if (c == '.') c = ',';
  return shown;
}

int CollectVatRates(VatRateTexts& boxes, VatRates& rates) {
  // Gathers into a local table, so one bad box returns -1 with `rates` unchanged. The boxes
  // themselves keep their points turned to commas, up to and including the bad one.
  VatRates collected{};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (char& c : boxes[i])
      if (c == '.') c = ',';
    if (!ParseVatRate(boxes[i], collected[i])) return -1;
  }
  rates = collected;
  return 0;
}

VatRateTexts ShowVatRates(const std::string& path) {
  VatRateTexts boxes;
  VatRates rates{};
  // An unreadable file shows the same five "0" texts as a missing one, which reads as zeros.
  if (ReadVatRates(rates, path) != 0) {
    boxes.fill("0");
    return boxes;
  }
  for (std::size_t i = 0; i < rates.size(); ++i) boxes[i] = FormatVatRate(rates[i]);
  return boxes;
}

}  // namespace ermolux
