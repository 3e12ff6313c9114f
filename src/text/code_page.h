// Code-page helpers for the texts that go to the register: conversion between
// UTF-8 (what the operator reads) and Windows-1253 (one byte a character, what
// the files and the register carry), and upper-casing within Windows-1253.
#pragma once

#include <cstddef>
#include <string>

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

// Windows-1253 to UTF-8, undefined bytes as their stand-ins.
std::string Cp1253ToUtf8(const std::string& cp1253);

// Upper-casing by Greek rules within Windows-1253, byte for byte (the length
// never changes): Latin a-z as usual, Greek small letters to their capitals,
// an accented small letter to its accented capital (ά to Ά), ς to Σ, ϊ/ϋ to
// Ϊ/Ϋ. ΐ and ΰ have no single-character capital and stay as they are, as
// does every other byte.
std::string UpperCase1253(const std::string& cp1253);

}  // namespace ermolux
