#include "text/code_page.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace ermolux {
namespace {

// One iconv conversion descriptor for the length of one call.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one whole sequence; false when iconv refuses it.
  bool Convert(const char* in, std::size_t in_size, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
    char buffer[16];
    char* in_ptr = const_cast<char*>(in);
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    if (iconv(cd_, &in_ptr, &in_size, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
        in_size != 0)
      return false;
    out.append(buffer, out_ptr);
    return true;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with `lead`, 0 when it cannot
// start one.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes that Windows-1253 leaves without a character stand for code
// points of their own, so that they survive a round trip: those among the C1
// controls for the C1 control of the same number, 0xAA, 0xD2 and 0xFF for
// three private-use code points. 0 for a byte that has a character.
std::uint32_t StandInFor(unsigned char byte) {
  switch (byte) {
    case 0x81:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F:
    case 0x90:
    case 0x98:
    case 0x9A:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
      return byte;
    case 0xAA:
      return 0xF8F9;
    case 0xD2:
      return 0xF8FA;
    case 0xFF:
      return 0xF8FB;
    default:
      return 0;
  }
}

// The undefined byte that a stand-in code point gives back, 0 for none.
unsigned char ByteOfStandIn(std::uint32_t code_point) {
  if (code_point >= 0x80 && code_point <= 0x9F)
    return StandInFor(static_cast<unsigned char>(code_point)) != 0
               ? static_cast<unsigned char>(code_point)
               : 0;
  if (code_point >= 0xF8F9 && code_point <= 0xF8FB) {
    static constexpr unsigned char kBytes[] = {0xAA, 0xD2, 0xFF};
    return kBytes[code_point - 0xF8F9];
  }
  return 0;
}

std::uint32_t DecodeSequence(const char* bytes, std::size_t length) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::uint32_t code_point = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
  for (std::size_t k = 1; k < length; ++k)
    code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3Fu);
  return code_point;
}

void AppendUtf8(std::uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else {  // one Windows-1253 byte never needs more than three UTF-8 bytes
    if (code_point < 0x800) {
      out += static_cast<char>(0xC0 | (code_point >> 6));
    } else {
      out += static_cast<char>(0xE0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// A decoded sequence that the codec takes: the shortest form, no surrogate,
// nothing beyond U+10FFFF.
bool WellFormed(std::uint32_t code_point, std::size_t length) {
  static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length]) return false;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
  return code_point <= 0x10FFFF;
}

// The language tags U+E0000 to U+E007F, which the system's codec takes and
// writes as nothing.
bool IsTagCharacter(std::uint32_t code_point) { return code_point >= 0xE0000 && code_point <= 0xE007F; }

// From a code point to its Windows-1253 byte, built once from the system's
// codec (one lookup per byte of the code page) and kept: the stand-ins of the
// undefined bytes are in it too, so every byte comes back.
class Cp1253Encoder {
 public:
  static const Cp1253Encoder& Get() {
    static const Cp1253Encoder encoder;
    return encoder;
  }

  // 0 when the code page has no byte for it (no character below U+0080 is
  // asked: those are their own bytes).
  unsigned char ByteOf(std::uint32_t code_point) const {
    if (code_point < kDirect) return direct_[code_point];
    for (const auto& [point, byte] : beyond_)
      if (point == code_point) return byte;
    return 0;
  }

 private:
  // Latin-1 and the Greek block are looked up directly; the code page's few
  // other characters (dashes, quotes, the euro, ...) are searched.
  static constexpr std::uint32_t kDirect = 0x400;

  Cp1253Encoder() {
    Iconv codec("UTF-8", "CP1253");
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      std::uint32_t code_point = StandInFor(static_cast<unsigned char>(byte));
      if (code_point == 0) {
        const char in = static_cast<char>(byte);
        std::string utf8;
        if (!codec.ok() || !codec.Convert(&in, 1, utf8) || utf8.empty()) continue;
        const std::size_t length = SequenceLength(static_cast<unsigned char>(utf8[0]));
        if (length != utf8.size()) continue;
        code_point = DecodeSequence(utf8.data(), length);
      }
      if (code_point < kDirect)
        direct_[code_point] = static_cast<unsigned char>(byte);
      else
        beyond_.push_back({code_point, static_cast<unsigned char>(byte)});
    }
  }

  std::array<unsigned char, kDirect> direct_{};
  std::vector<std::pair<std::uint32_t, unsigned char>> beyond_;
};

}  // namespace

std::string Utf8ToCp1253(const std::string& utf8) { return Utf8ToCp1253(utf8, nullptr); }

std::string Utf8ToCp1253(const std::string& utf8, std::size_t* unconvertible) {
  std::string out;
  out.reserve(utf8.size());
  AppendUtf8AsCp1253(utf8, out, unconvertible);
  return out;
}

void AppendUtf8AsCp1253(std::string_view utf8, std::string& out, std::size_t* unconvertible) {
  const Cp1253Encoder& encoder = Cp1253Encoder::Get();
  std::size_t missing = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t length = SequenceLength(lead);
    bool complete = length != 0 && i + length <= utf8.size();
    for (std::size_t k = 1; complete && k < length; ++k)
      complete = IsContinuation(static_cast<unsigned char>(utf8[i + k]));
    if (!complete) {  // malformed: one "?" for the lead byte, then resynchronise
      out += '?';
      ++missing;
      ++i;
      continue;
    }
    const std::uint32_t code_point = DecodeSequence(utf8.data() + i, length);
    if (WellFormed(code_point, length)) {
      if (IsTagCharacter(code_point)) {
        // The codec drops the invisible tag characters.
      } else if (const unsigned char byte = encoder.ByteOf(code_point); byte != 0) {
        out += static_cast<char>(byte);
      } else {
        out += '?';
        ++missing;
      }
    } else {
      // A sequence the codec refuses (overlong, surrogate, beyond U+10FFFF)
      // still gives back the undefined byte whose stand-in it spells.
      const unsigned char byte = ByteOfStandIn(code_point);
      out += byte != 0 ? static_cast<char>(byte) : '?';
      if (byte == 0) ++missing;
    }
    i += length;
  }
  if (unconvertible != nullptr) *unconvertible += missing;
}

std::string Cp1253ToUtf8(const std::string& cp1253) {
  std::string out;
  out.reserve(cp1253.size() * 2);
  Iconv codec("UTF-8", "CP1253");
  for (char ch : cp1253) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out += ch;
    } else if (const std::uint32_t stand_in = StandInFor(byte); stand_in != 0) {
      AppendUtf8(stand_in, out);
    } else if (!codec.ok() || !codec.Convert(&ch, 1, out)) {
      AppendUtf8(0xFFFD, out);  // no codec: shown as the replacement character
    }
  }
  return out;
}

void Utf8Scanner::Feed(const char* data, std::size_t size) {
  // Once the bytes are not UTF-8, nothing that follows can make them so.
  for (std::size_t i = 0; i < size && valid_utf8_; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (pending_ == 0 && byte < 0x80) continue;
    if (pending_ > 0) {
      bool ok = (byte & 0xC0) == 0x80;
      if (ok && first_continuation_) {
        // The second byte after E0, ED, F0 and F4 is narrower than 80..BF:
        // no overlong forms, no surrogates, nothing beyond U+10FFFF.
        if (lead_ == 0xE0) ok = byte >= 0xA0;
        if (lead_ == 0xED) ok = byte <= 0x9F;
        if (lead_ == 0xF0) ok = byte >= 0x90;
        if (lead_ == 0xF4) ok = byte <= 0x8F;
      }
      first_continuation_ = false;
      if (!ok) {
        valid_utf8_ = false;
        continue;
      }
      code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
      if (--pending_ == 0 && code_point_ >= 0x0386 && code_point_ <= 0x03CE) saw_greek_ = true;
      continue;
    }
    lead_ = byte;
    first_continuation_ = true;
    if (byte >= 0xC2 && byte <= 0xDF) {
      pending_ = 1;
      code_point_ = byte & 0x1Fu;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      pending_ = 2;
      code_point_ = byte & 0x0Fu;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      pending_ = 3;
      code_point_ = byte & 0x07u;
    } else {
      valid_utf8_ = false;
    }
  }
}

bool IsUtf8WithGreek(const std::string& text) {
  Utf8Scanner scanner;
  scanner.Feed(text.data(), text.size());
  return scanner.IsUtf8WithGreek();
}

std::string NameForFileSystem(const std::string& settings_text) {
  return IsUtf8WithGreek(settings_text) ? settings_text : Cp1253ToUtf8(settings_text);
}

namespace {

constexpr unsigned char UpperByte(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<unsigned char>(byte - 0x20);
  if (byte >= 0xE1 && byte <= 0xF9)                                        // α..ω, ς among them
    return byte == 0xF2 ? 0xD3 : static_cast<unsigned char>(byte - 0x20);  // ς to Σ
  switch (byte) {
    case 0xDC:
      return 0xA2;  // ά to Ά
    case 0xDD:
      return 0xB8;  // έ to Έ
    case 0xDE:
      return 0xB9;  // ή to Ή
    case 0xDF:
      return 0xBA;  // ί to Ί
    case 0xFC:
      return 0xBC;  // ό to Ό
    case 0xFD:
      return 0xBE;  // ύ to Ύ
    case 0xFE:
      return 0xBF;  // ώ to Ώ
    case 0xFA:
      return 0xDA;  // ϊ to Ϊ
    case 0xFB:
      return 0xDB;  // ϋ to Ϋ
    default:
      return byte;
  }
}

// The capital of every byte, looked up.
constexpr std::array<unsigned char, 256> kUpper = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) table[byte] = UpperByte(static_cast<unsigned char>(byte));
  return table;
}();

}  // namespace

char UpperCaseByte1253(char cp1253) {
  return static_cast<char>(kUpper[static_cast<unsigned char>(cp1253)]);
}

std::string UpperCase1253(const std::string& cp1253) {
  std::string out = cp1253;
  for (char& ch : out) ch = UpperCaseByte1253(ch);
  return out;
}

}  // namespace ermolux
