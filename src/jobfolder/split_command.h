// The converter's command text split into the program and its arguments,
// without a shell.
#pragma once

#include <string>
#include <vector>

namespace ermolux {

// A command text split into words as a command line is: blanks separate
// words, double quotes group blanks into a word, and three double quotes in
// a row inside quotes stand for one literal quote.
std::vector<std::string> SplitCommand(const std::string& command);

}  // namespace ermolux
