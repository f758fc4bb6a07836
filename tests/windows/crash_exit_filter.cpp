// Linked into every Windows test program: a crash must end the program with
// a non-zero exit code. Without this, a process that crashes under Wine may
// report success (exit code 0) and a broken test would pass.
//
// Two ways a program can die without returning from main are covered:
// - an unhandled structured exception (access violation, division by zero,
//   stack overflow, an uncaught C++ exception reaching the top of a thread);
// - abort() (std::terminate, a failed assert), which raises SIGABRT.
// Both end the process at once with kCrashExitCode, after one line on the
// standard error stream. gtest's death tests are unaffected: a child that is
// expected to die still dies, and with a non-zero code.
#if defined(_WIN32)
#include <windows.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr UINT kCrashExitCode = 3;

// Writes with the Win32 API only: after a crash the C runtime's streams and
// heap may be in any state.
void write_stderr(const char* text, DWORD length) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text, length, &written, nullptr);
}

LONG WINAPI end_process_on_crash(EXCEPTION_POINTERS* info) {
  char line[96];
  const unsigned long code =
      info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0UL;
  const int n =
      std::snprintf(line, sizeof line, "unhandled exception 0x%08lx: test program ends\n", code);
  if (n > 0) write_stderr(line, static_cast<DWORD>(n));
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

extern "C" void end_process_on_abort(int) {
  static const char line[] = "abort: test program ends\n";
  write_stderr(line, sizeof line - 1);
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
}

// Installed before main runs, so a crash during static initialisation of
// later objects or in gtest's own start-up is caught too.
const bool installed = [] {
  SetUnhandledExceptionFilter(end_process_on_crash);
  std::signal(SIGABRT, end_process_on_abort);
  // No error dialog may wait for a click on a headless machine.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return true;
}();

}  // namespace
#endif
