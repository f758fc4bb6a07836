#include "process_stops.h"

#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "tervalin/host_interface.h"

namespace tervalin::fuzz {

namespace {

// Set while the fuzzer's process is inside a library call; in a forked child
// a stop is the expected outcome instead.
bool g_in_library_call = false;
bool g_in_stop_child = false;

// Exit statuses of a forked child that did not stop as expected.
constexpr int kChildReturned = 90;
constexpr int kChildSanitizerReport = 91;

[[noreturn]] void exit_now(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

std::string& failure_context() {
  static std::string context;
  return context;
}

[[noreturn]] void report_unexpected_stop(int status) {
  std::fprintf(stderr,
               "\n==fuzz== a library call stopped the process with status %d although no "
               "fatal input error was expected (%s)\n",
               status, failure_context().c_str());
  g_in_library_call = false;
  std::abort();
}

// Runs before libFuzzer's own exit handler (handlers run in reverse order of
// registration), and sees the exit status.
void on_process_exit(int status, void*) {
  if (g_in_stop_child) exit_now(status);
  if (g_in_library_call) report_unexpected_stop(status);
}

void on_sanitizer_death_in_child() { exit_now(kChildSanitizerReport); }

bool called_from_library(const void* return_address) {
  Dl_info caller{}, library{};
  if (dladdr(return_address, &caller) == 0) return false;
  if (dladdr(reinterpret_cast<const void*>(&USER_MOD), &library) == 0) return false;
  return caller.dli_fbase == library.dli_fbase;
}

}  // namespace

void install_stop_guards() { on_exit(on_process_exit, nullptr); }

LibraryCall::LibraryCall() noexcept { g_in_library_call = true; }
LibraryCall::~LibraryCall() { g_in_library_call = false; }

void set_failure_context(std::string context) { failure_context() = std::move(context); }

void fail(const char* what) {
  std::fprintf(stderr, "\n==fuzz== %s (%s)\n", what, failure_context().c_str());
  g_in_library_call = false;
  std::abort();
}

void expect_process_stop(const std::function<void()>& call, std::string_view message,
                         unsigned seconds) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail("pipe() failed");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) fail("fork() failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[1]);
    // The child must neither report to libFuzzer nor outlive its parent's
    // patience: its own alarm kills it.
    g_in_stop_child = true;
    __sanitizer_set_death_callback(on_sanitizer_death_in_child);
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);
    call();
    exit_now(kChildReturned);
  }
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      if (output.size() < (1u << 16)) output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  std::string problem;
  if (WIFSIGNALED(status)) {
    problem = "the child was killed by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == kChildReturned) {
    problem = "the call returned although it had to stop the process";
  } else if (WEXITSTATUS(status) == kChildSanitizerReport) {
    problem = "a sanitizer reported an error in the call that had to stop the process";
  } else if (WEXITSTATUS(status) != 1) {
    problem =
        "the process stopped with status " + std::to_string(WEXITSTATUS(status)) + " instead of 1";
  } else if (output.find(message) == std::string::npos) {
    problem = "the process stopped without the message \"" + std::string(message) + "\"";
  }
  if (!problem.empty()) {
    std::fprintf(stderr,
                 "\n==fuzz== expected stop: %s (%s)\n==fuzz== standard error of the child:\n%s\n",
                 problem.c_str(), failure_context().c_str(), output.c_str());
    std::abort();
  }
}

}  // namespace tervalin::fuzz

// The library ends the process with _Exit, which runs no exit handler. A stop
// inside a library call of the fuzzer's own process would end the fuzzer
// silently and lose the input, so calls from the library are intercepted
// here; everyone else's go through unchanged.
extern "C" void _Exit(int status) noexcept {
  using namespace tervalin::fuzz;
  if (!g_in_stop_child && g_in_library_call && called_from_library(__builtin_return_address(0)))
    report_unexpected_stop(status);
  exit_now(status);
}
