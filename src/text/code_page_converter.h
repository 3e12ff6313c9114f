// The outside code-page converter (`GreekCnv`): given a text and a flag it
// returns a text. The programs use one that returns its input unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace ermolux {

class CodePageConverter {
 public:
  virtual ~CodePageConverter() = default;
  // Both may throw ermolux::Failure; the caller ends the job at that line.
  virtual void SetInput(const std::string& text, std::int16_t flag) = 0;
  virtual std::string Output() = 0;
};

// The converter the programs use: output is the last input, unchanged.
class PassThroughConverter : public CodePageConverter {
 public:
  void SetInput(const std::string& text, std::int16_t) override { text_ = text; }
  std::string Output() override { return text_; }

 private:
  std::string text_;
};

}  // namespace ermolux
