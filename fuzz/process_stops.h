#pragma once
// Process stops in a fuzz target.
//
// The library ends the process on the few fatal input errors it detects
// (exit status 1, the message on standard error). For the fuzzer such a stop
// is an expected outcome, not a failure, but it cannot happen in the fuzzer's
// own process. The targets therefore predict, before every call, whether the
// call must stop; a call that must stop runs in a forked child, whose exit
// status and standard error are checked; every other call runs in the
// fuzzer's process, where a stop is caught and reported as a failure
// together with the input that caused it.
#include <functional>
#include <string>
#include <string_view>

namespace tervalin::fuzz {

// To be called once, from LLVMFuzzerInitialize: installs the handlers that
// turn an unexpected stop inside a library call into a crash report.
void install_stop_guards();

// Marks the extent of a library call in the fuzzer's process.
class LibraryCall {
 public:
  LibraryCall() noexcept;
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;
};

// Runs `call` in a forked child and requires it to stop the process with
// exit status 1 and `message` on standard error, without a sanitizer report,
// within `seconds`. Any other outcome is reported and aborts the fuzzer's
// process (a crash for libFuzzer, which saves the input).
void expect_process_stop(const std::function<void()>& call, std::string_view message,
                         unsigned seconds);

// What the fuzz target is doing, printed with every failure.
void set_failure_context(std::string context);

// Reports a broken expectation with the given text and aborts.
[[noreturn]] void fail(const char* what);

}  // namespace tervalin::fuzz
