#pragma once
// Ctrl-C in the laboratory: the first one asks the work under way to stop
// and keep what it has done, the second ends the tool at once.
//
// The request is one process-wide flag. In the tool's process a SIGINT
// handler sets it (InterruptGuard) and passes it on to the batch process
// under way, if any, as SIGUSR1. A batch process ignores SIGINT (so a
// Ctrl-C to the whole process group is not counted twice) and sets its own
// flag on SIGUSR1; the stage runner looks at the flag after every step and
// abandons the test there, with its rows so far. A batch process dies with
// the tool (a second Ctrl-C ends the tool, and with it its batch).
#include <atomic>

namespace tervalin::lab {

// The exit code of a command that a Ctrl-C ended (128 + SIGINT, as a
// shell reports it), its work so far written.
inline constexpr int kInterruptedExit = 130;

// The flag; a signal handler may set it, any thread may read it.
std::atomic<bool>& interrupt_flag();
inline bool interrupt_requested() { return interrupt_flag().load(); }

// Installs the tool's SIGINT handler for its lifetime. The handler is reset
// to the default by the first Ctrl-C (SA_RESETHAND), so a second one ends
// the tool. `on` false installs nothing (the flag is still cleared). Guards
// nest: one inside another (a run inside a comparison) does nothing.
class InterruptGuard {
 public:
  explicit InterruptGuard(bool on);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  bool on_;
  struct Saved;
  Saved* saved_ = nullptr;
};

// The batch process a Ctrl-C is passed on to (0: none). Set by the tool's
// process around the life of each batch process.
void set_batch_process(long pid);

// Called first in a batch process: SIGINT ignored, SIGUSR1 sets the flag,
// the process ends when the tool does (Linux), the flag cleared.
void enter_batch_process();

}  // namespace tervalin::lab
