// Reading and writing a whole file at once: the one reader and writer of
// every module.
#pragma once

#include <string>
#include <string_view>

namespace ermolux {

// Every byte of the file at `path`; throws Failure with the errno's classic
// number when it cannot be opened or read.
std::string ReadFileBytes(const std::string& path);

// Every byte of the file at `path`, or an empty text when it is missing or
// cannot be read.
std::string ReadWholeFile(const std::string& path);

// Writes every byte to `fd`, again after an interruption or a short write;
// throws Failure ("cannot write " + `what`) with the errno's classic number,
// 61 when nothing more can be written.
void WriteWhole(int fd, std::string_view bytes, const std::string& what);

// Makes a new or renamed entry of the folder that holds `file_path` survive
// a power cut (best effort).
void SyncFolderOf(const std::string& file_path);

}  // namespace ermolux
