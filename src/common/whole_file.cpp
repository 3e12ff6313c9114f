#include "common/whole_file.h"

#include <fstream>
#include <iterator>

namespace ermolux {

std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

std::string ReadWholeFile(const std::string& path) { return ReadFileBytes(path).value_or(std::string()); }

}  // namespace ermolux
