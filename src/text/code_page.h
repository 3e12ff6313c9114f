// Code-page helpers for the texts that go to the register: conversion between
// UTF-8 (what the operator reads) and Windows-1253 (one byte a character, what
// the files and the register carry), and upper-casing within Windows-1253.
#pragma once

#include <string>

namespace ermolux {

// UTF-8 to Windows-1253. The C1 code points U+0080..U+009F whose bytes
// Windows-1253 leaves undefined (0x81, 0x88, 0x8A, 0x8C..0x90, 0x98, 0x9A,
// 0x9C..0x9F) become those bytes, so the register's own codes survive a round
// trip; any other character outside the code page, and every malformed UTF-8
// byte, becomes "?".
std::string Utf8ToCp1253(const std::string& utf8);

// Windows-1253 to UTF-8. Bytes the code page leaves undefined (0x81, 0xAA,
// 0xD2, 0xFF, ...) become the code point of the same number (U+0081, U+00AA,
// ...), so every byte shows as something and Utf8ToCp1253 gives it back.
std::string Cp1253ToUtf8(const std::string& cp1253);

// Upper-casing by Greek rules within Windows-1253, byte for byte (the length
// never changes): Latin a-z as usual, Greek small letters to their capitals,
// an accented small letter to its accented capital (ά to Ά), ς to Σ, ϊ/ϋ to
// Ϊ/Ϋ. ΐ and ΰ, which have no capital of their own, become Ϊ and Ϋ: capitals
// keep the diaeresis and drop the accent. Every other byte stays as it is.
std::string UpperCase1253(const std::string& cp1253);

}  // namespace ermolux
