#pragma once
// Ends the process on a fatal input error.
#include <string_view>

#include "diagnostics/trace.h"

namespace tervalin {

enum class StopLogLine {
  None,     // nothing is written to the logs (invalid model number)
  UserLog,  // the message is written to the user log first
};

// Writes the message as one free-format line to the user log when asked,
// makes sure everything the trace holds is on disk, writes the message to
// standard error and ends the process with exit status 1. Never returns.
[[noreturn]] void stop_process(Trace& trace, std::string_view message,
                               StopLogLine log_line) noexcept;

}  // namespace tervalin
