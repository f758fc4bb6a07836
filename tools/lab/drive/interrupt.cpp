#include "lab/drive/interrupt.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#else
#include <csignal>
#endif

namespace tervalin::lab {

namespace {

// Static objects are all a signal handler may reach: the flag and the
// batch process's id, both lock-free atomics.
std::atomic<bool> flag{false};
std::atomic<long> batch_pid{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<long>::is_always_lock_free);

// Said at once, from the handler (write is async-signal-safe), so that the
// engineer knows the first Ctrl-C was taken.
constexpr char kTaken[] =
    "\ninterrupted (Ctrl-C): stopping what is under way and writing what was done; Ctrl-C "
    "again ends at once\n";

// Guards nest (a comparison runs several runs): only the outermost
// installs the handler and clears the flag.
int depth = 0;

extern "C" void on_interrupt(int) {
  flag.store(true);
#if !defined(_WIN32)
  [[maybe_unused]] const auto n = ::write(2, kTaken, sizeof kTaken - 1);
#endif
#if !defined(_WIN32)
  const long pid = batch_pid.load();
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGUSR1);  // async-signal-safe
#endif
}

#if !defined(_WIN32)
extern "C" void on_batch_interrupt(int) { flag.store(true); }
#endif

}  // namespace

std::atomic<bool>& interrupt_flag() { return flag; }

#if !defined(_WIN32)
struct InterruptGuard::Saved {
  struct sigaction old {};
};

InterruptGuard::InterruptGuard(bool on) : on_(on) {
  if (depth++ > 0) return;
  flag.store(false);
  if (!on_) return;
  saved_ = new Saved;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &sa, &saved_->old);
}

InterruptGuard::~InterruptGuard() {
  --depth;
  if (saved_ != nullptr) sigaction(SIGINT, &saved_->old, nullptr);
  delete saved_;
}

void enter_batch_process() {
  flag.store(false);
  batch_pid.store(0);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, nullptr);
  struct sigaction usr {};
  usr.sa_handler = on_batch_interrupt;
  sigemptyset(&usr.sa_mask);
  usr.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &usr, nullptr);
#if defined(__linux__)
  // The batch ends with the tool; if the tool has already gone, now.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
#endif
}
#else
struct InterruptGuard::Saved {
  void (*old)(int) = nullptr;
};

// Windows: the tests run in the tool's own process, so the handler's flag
// is the one the stage runner reads. The C runtime resets the handler to
// the default when it calls it, so a second Ctrl-C ends the tool.
InterruptGuard::InterruptGuard(bool on) : on_(on) {
  if (depth++ > 0) return;
  flag.store(false);
  if (!on_) return;
  saved_ = new Saved;
  saved_->old = std::signal(SIGINT, on_interrupt);
}

InterruptGuard::~InterruptGuard() {
  --depth;
  if (saved_ != nullptr) std::signal(SIGINT, saved_->old);
  delete saved_;
}

void enter_batch_process() { flag.store(false); }
#endif

void set_batch_process(long pid) { batch_pid.store(pid); }

}  // namespace tervalin::lab
