// An OperatorView for tests: keeps every call in order and answers message
// boxes from a queue (OK when the queue is empty).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "common/operator_view.h"

namespace ermolux::testing {

// Setters log a ViewCall and also keep the value they were given, so a test can check either the
// order across kinds or just the latest state. Repaints and message boxes leave only their log
// entry. Boxes() filters that same log, so clearing `calls` empties its result too.
struct ViewCall {
  std::string kind;  // "status", "title", "repaint", "visible", "max", "value", "box"
  std::string text;
  std::string caption{};
  BoxIcon icon = BoxIcon::None;
  BoxButtons buttons = BoxButtons::Ok;
  // The maximum or value of a progress call, 1 or 0 for "visible"; stays 0 for the other kinds.
  int number = 0;
};

class RecordingView : public OperatorView {
 public:
  void SetStatus(const std::string& text) override {
    status_ = text;
    calls.push_back({"status", text});
  }
  std::string Status() const override { return status_; }
  void SetTitle(const std::string& text) override {
    title = text;
    calls.push_back({"title", text});
  }
  void Repaint() override { calls.push_back({"repaint", ""}); }
  void SetVisible(bool shown) override {
    visible = shown;
    // Fields are filled by position, so the unused ones are spelled out to reach `number`:
    // SetVisible(false) ends in 0.
    calls.push_back({"visible", "", "", BoxIcon::None, BoxButtons::Ok, shown ? 1 : 0});
  }
  void SetProgressMaximum(int maximum) override {
    progress_maximum = maximum;
    calls.push_back({"max", "", "", BoxIcon::None, BoxButtons::Ok, maximum});
  }
  void SetProgressValue(int value) override {
    progress_value = value;
    calls.push_back({"value", "", "", BoxIcon::None, BoxButtons::Ok, value});
  }
  BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxButtons buttons) override {
    // Logged before an answer is picked, so the entry doesn't hold the answer.
    calls.push_back({"box", text, caption, icon, buttons, 0});
    if (answers.empty()) return BoxAnswer::Ok;
    // Copied first, since pop_front destroys the element.
    BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  // The message boxes shown, in order.
  std::vector<ViewCall> Boxes() const {
    std::vector<ViewCall> boxes;
    for (const auto& call : calls)
      if (call.kind == "box") boxes.push_back(call);
    return boxes;
  }

  std::vector<ViewCall> calls;
  std::deque<BoxAnswer> answers;
  std::string title;
  // Holds before any SetVisible, with no entry in `calls`.
  bool visible = true;
  int progress_maximum = 0;
  int progress_value = 0;

 private:
  std::string status_;
};

}  // namespace ermolux::testing
