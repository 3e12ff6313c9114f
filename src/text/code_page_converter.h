// The outside code-page converter (`GreekCnv`): given a text and a flag it
// returns a text. The programs use one that returns its input unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace ermolux {

class CodePageConverter {
 public:
  virtual ~CodePageConverter() = default;
  // Each may throw ermolux::Failure; the job of that text is then refused.
  virtual void SetInput(const std::string& text, std::int16_t flag) = 0;
  virtual std::string Output() = 0;
  // Gives `text` with `flag` and replaces it by the output. The converters
  // that keep the text as it is need not copy it twice.
  virtual void Convert(std::string& text, std::int16_t flag) {
    SetInput(text, flag);
    text = Output();
  }
};

// The converter the programs use: output is the last input, unchanged.
class PassThroughConverter : public CodePageConverter {
 public:
  void SetInput(const std::string& text, std::int16_t) override { text_ = text; }
  std::string Output() override { return text_; }
  void Convert(std::string&, std::int16_t) override {}  // the text stays as it is

 private:
  std::string text_;
};

}  // namespace ermolux
