/*
 * Splits a command text in one pass, judging a run of double quotes by its length.
 */
#include "jobfolder/split_command.h"

#include <cctype>

namespace ermolux {

std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_quote = false;
  int quotes = 0;  // double quotes in a row
  for (char c : command) {
    if (c == '"') {
      ++quotes;
      if (quotes == 3) {
        quotes = 0;
        word += c;
      }
      continue;
    }
    // One quote toggles grouping, two cancel out, so an empty quoted pair yields no word.
    if (quotes != 0) {
      if (quotes == 1) in_quote = !in_quote;
      quotes = 0;
    }
    if (!in_quote && std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!word.empty()) words.push_back(std::move(word));
      // The moved-from string has an unspecified value until cleared.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace ermolux
