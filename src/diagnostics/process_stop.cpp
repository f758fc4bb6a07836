#include "diagnostics/process_stop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "diagnostics/line_format.h"

namespace tervalin {

namespace {
// Set by the first thread that stops the process.
std::atomic<bool> g_stopping{false};
}  // namespace

void stop_process(Trace& trace, std::string_view message, StopLogLine log_line) noexcept {
  // One stop at a time: when several threads stop the process at once, the
  // first one writes its message and ends the process; the others wait
  // here for the end, so exactly one whole message reaches standard error
  // and the user log.
  if (g_stopping.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (log_line == StopLogLine::UserLog && trace.enabled(LogUnit::User)) {
    trace.write_line(LogUnit::User, FreeFormatLine().text(message).view());
  }
  trace.flush();

  // One write of the whole line, so that nothing else written to standard
  // error at the same moment comes between its parts.
  char line[512];
  const std::size_t n = message.size() < sizeof line - 1 ? message.size() : sizeof line - 1;
  std::memcpy(line, message.data(), n);
  line[n] = '\n';
  std::fwrite(line, 1, n + 1, stderr);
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
