#pragma once
// The two log files of the library: the error log "errdbg.cwy" (unit 2) and
// the user log "usrdbg.cwy" (unit 1), in the folder "F:\PlaxisUdsmOutput\" on
// Windows and in a folder "PlaxisUdsmOutput" of the current working directory
// elsewhere. The folder is created when it is missing.
//
// The open state of the two files is process-wide: each log is opened by the
// first call that needs it and stays open until the process ends. That state,
// in log_files.cpp, is the only mutable state of the library shared between
// calls, and a mutex guards it.
//
// A log that cannot be opened is left off for the rest of the process (the
// open is not tried again on every call); a write that fails is dropped. The
// host is never stopped, slowed down or told about either.
#include <string>
#include <string_view>

#include "diagnostics/trace.h"

namespace tervalin {

// The trace of one USER_MOD call, writing to the two files. It keeps the
// lines of the call in memory and writes each log's pending lines in one
// write, under the mutex, at the log operations (restart, end-of-file step,
// flush) and when the call ends (destructor), so the lines of calls running
// at the same time never interleave within a call's block. Each write is
// flushed to the operating system, so a host that crashes later loses no
// line already written. One object per call, on the caller's stack; not
// shared between threads.
class FileTrace final : public Trace {
 public:
  FileTrace() noexcept = default;
  ~FileTrace() override;
  FileTrace(const FileTrace&) = delete;
  FileTrace& operator=(const FileTrace&) = delete;

  // False once both logs have failed to open: no line can be kept.
  bool enabled() const noexcept override;
  void write_line(LogUnit unit, std::string_view line) noexcept override;
  void ensure_error_log_open() noexcept override;
  void ensure_user_log_open() noexcept override;
  void restart_user_log() noexcept override;
  void end_of_file_user_log() noexcept override;
  void flush() noexcept override;

 private:
  std::string pending_user_;
  std::string pending_error_;
};

}  // namespace tervalin
