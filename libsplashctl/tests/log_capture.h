#pragma once

#include <string>
#include <vector>

// One line the Android log library handed to the capturing logger.
struct CapturedLogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Routes the process's Android log lines, debug lines included, into a list
// for as long as it lives; restores the previous minimum priority and the
// library's stderr logger afterwards. One at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  const std::vector<CapturedLogLine> &lines() const;

 private:
  int previous_minimum_priority_;
};
