// Code-page helpers for the texts that go to the register: conversion between
// UTF-8 (what the operator reads) and Windows-1253 (one byte a character, what
// the files and the register carry), and upper-casing within Windows-1253.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ermolux {

// Windows-1253 leaves some bytes without a character; several of them are
// register codes (0x8D is the register's Ω). They travel in UTF-8 as stand-in
// code points, so every byte survives a round trip: 0x81, 0x88, 0x8A,
// 0x8C..0x90, 0x98, 0x9A, 0x9C..0x9F as the C1 control of the same number
// (U+008D for 0x8D), 0xAA, 0xD2 and 0xFF as U+F8F9, U+F8FA and U+F8FB.

// UTF-8 to Windows-1253. A stand-in code point gives its byte back; any other
// character outside the code page, and every malformed UTF-8 byte, becomes "?".
std::string Utf8ToCp1253(const std::string& utf8);
// The same, adding to `*unconvertible` the number of characters that became
// "?" because Windows-1253 lacks them or the UTF-8 was malformed.
std::string Utf8ToCp1253(const std::string& utf8, std::size_t* unconvertible);
// The same, appended to `out`; `unconvertible` may be null. Works from a
// table built once, so it is cheap enough for every line of a job.
void AppendUtf8AsCp1253(std::string_view utf8, std::string& out, std::size_t* unconvertible);

// Windows-1253 to UTF-8, undefined bytes as their stand-ins.
std::string Cp1253ToUtf8(const std::string& cp1253);

// Reads bytes in pieces of any size and tells whether they are valid UTF-8
// (no overlong forms, surrogates or truncated sequences) holding at least one
// Greek letter (U+0386 to U+03CE).
class Utf8Scanner {
 public:
  void Feed(const char* data, std::size_t size);
  bool IsUtf8WithGreek() const { return valid_utf8_ && pending_ == 0 && saw_greek_; }

 private:
  bool valid_utf8_ = true;
  bool saw_greek_ = false;
  unsigned char lead_ = 0;   // lead byte of the sequence being read
  std::size_t pending_ = 0;  // continuation bytes still expected
  bool first_continuation_ = false;
  unsigned code_point_ = 0;
};

bool IsUtf8WithGreek(const std::string& text);

// A file or folder name from the settings, which are Windows-1253 texts, as
// the file system names it (UTF-8). A name that is already UTF-8 with Greek
// letters (an installer edited the file by hand) is used as it stands.
std::string NameForFileSystem(const std::string& settings_text);

// Upper-casing by Greek rules within Windows-1253, byte for byte (the length
// never changes): Latin a-z as usual, Greek small letters to their capitals,
// an accented small letter to its accented capital (ά to Ά), ς to Σ, ϊ/ϋ to
// Ϊ/Ϋ. ΐ and ΰ have no single-character capital and stay as they are, as
// does every other byte.
std::string UpperCase1253(const std::string& cp1253);
// The same for one byte.
char UpperCaseByte1253(char cp1253);

}  // namespace ermolux
