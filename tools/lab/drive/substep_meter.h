#pragma once
// Measures the library's sub-steps from its error log. The library traces
// each sub-step of task 2 starting with the line "INITIALIZE STVARs" and
// writes a call's lines in one write when the call ends, appending to the
// file it keeps open. After each call the meter reads what was appended
// and counts those lines; unless the log is to be kept it then empties the
// file, so that a run's error log takes no room (the library, appending,
// writes its next block at the new end).
#include <string>

namespace tervalin::lab {

class SubstepMeter {
 public:
  // Watches the file at `path`, creating it empty when missing (the folder
  // must exist). With keep_log false, also empties a file that exists,
  // unless keep_earlier: then what the file held before stays and only what
  // is appended from now on is dropped (a log folder shared with the host's
  // own runs, as F:\PlaxisUdsmOutput on Windows).
  SubstepMeter(std::string path, bool keep_log, bool keep_earlier = false);
  ~SubstepMeter();
  SubstepMeter(const SubstepMeter&) = delete;
  SubstepMeter& operator=(const SubstepMeter&) = delete;

  // The sub-steps traced since the last drain; -1 when the log cannot be
  // read.
  long drain();

  static constexpr const char* kSubstepLine = "INITIALIZE STVARs";

 private:
  std::string path_;
  bool keep_;
  int fd_ = -1;
  long long offset_ = 0;
  long long start_ = 0;  // where the file is cut back to when not kept
  std::string buffer_;
};

}  // namespace tervalin::lab
