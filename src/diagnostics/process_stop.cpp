#include "diagnostics/process_stop.h"

#include <cstdio>
#include <cstdlib>

#include "diagnostics/line_format.h"

namespace tervalin {

void stop_process(Trace& trace, std::string_view message, StopLogLine log_line) noexcept {
  if (log_line == StopLogLine::UserLog && trace.enabled()) {
    trace.write_line(LogUnit::User, FreeFormatLine().text(message).view());
  }
  trace.flush();

  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);

  // The run has failed, so the process ends with a non-zero status: ending
  // it with status 0 would report the failure to the caller of the host as
  // success.
  //
  // std::_Exit, not std::exit: the library runs inside the host's process,
  // where other threads may still be computing stress points. std::exit
  // would run the static destructors and at-exit handlers of the host and of
  // every loaded library under those threads (and two threads stopping at
  // once would both run them), which can crash or hang the process on its
  // way out. What the library owns is on disk at this point (both logs and
  // standard error are flushed above), so nothing of it is lost.
  std::_Exit(1);
}

}  // namespace tervalin
