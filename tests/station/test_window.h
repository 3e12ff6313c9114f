// The real main window for the window tests, with its message boxes
// recorded and answered from a queue (OK when the queue is empty).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "desktop/main_window.h"

namespace ermolux::testing {

class TestWindow : public MainWindow {
 public:
  struct Box {
    std::string text;
    std::string caption;
    BoxIcon icon;
    BoxButtons buttons;
  };

  using MainWindow::MainWindow;

  BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxButtons buttons) override {
    boxes.push_back({text, caption, icon, buttons});
    if (on_box) on_box();
    if (answers.empty()) return BoxAnswer::Ok;
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<Box> boxes;
  std::deque<BoxAnswer> answers;
  // Runs while a box is shown, as the operator's doing before answering.
  std::function<void()> on_box;
};

}  // namespace ermolux::testing
