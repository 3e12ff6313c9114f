// An operator view for benchmarks: shows nothing, keeps the status text and
// counts the message boxes, which a clean run never shows.
#pragma once

#include <string>

#include "common/operator_view.h"

namespace ermolux::bench {

class QuietView : public OperatorView {
 public:
  void SetStatus(const std::string& text) override { status_ = text; }
  std::string Status() const override { return status_; }
  void SetTitle(const std::string&) override {}
  void Repaint() override {}
  void SetVisible(bool) override {}
  void SetProgressMaximum(int) override {}
  void SetProgressValue(int) override {}
  BoxAnswer ShowMessage(const std::string&, const std::string&, BoxIcon, BoxButtons) override {
    ++boxes;
    return BoxAnswer::Ok;
  }

  int boxes = 0;

 private:
  std::string status_;
};

}  // namespace ermolux::bench
