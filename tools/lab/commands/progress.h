#pragma once
// The progress of a test on the terminal: a bar that moves in place.
#include <string>

namespace tervalin::lab {

class ProgressBar {
 public:
  ProgressBar(bool on, std::string name) : on_(on), name_(std::move(name)) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { clear(); }
  void operator()(double fraction);
  // Removes the bar from the terminal line.
  void clear();

 private:
  bool on_;
  std::string name_;
  int last_ = -1;
};

}  // namespace tervalin::lab
