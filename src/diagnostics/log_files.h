#pragma once
// The two log files of the library: the error log "errdbg.cwy" (unit 2) and
// the user log "usrdbg.cwy" (unit 1), in the folder "F:\PlaxisUdsmOutput\" on
// Windows and in a folder "PlaxisUdsmOutput" of the current working directory
// elsewhere. The folder is created when it is missing.
//
// The open state of the two files is process-wide: each log is opened by the
// first call that needs it and stays open until the process ends. That state
// (log_state.h) is the only mutable state of the library shared between
// calls.
//
// A log that cannot be opened, or whose path names anything but a regular
// file (a FIFO, a device, a folder), is left off for the rest of the process;
// the open never waits. A write that fails is dropped, and cut back so that
// the file holds whole lines only; a torn last line left by a process that
// was ended in the middle of a write is cut off by the next write of any
// process. The host is never stopped or told about either.
//
// The error log is written through one buffer per thread (kThreadBufferBytes):
// a call's lines go into its thread's buffer, as records of the values they
// hold (formatted when they are written out, mostly by the background
// writers), and become part of it, as one block, when the call ends. Full
// buffers are written by their own thread; the background writers write
// every buffer that holds finished calls at least every kFlushIntervalMs,
// and everything is written at a process stop, at the normal end of the
// process and when the library is unloaded. A thread waits at most for the
// text queued before its own to reach the file, never for another thread's
// call. A call whose own lines
// exceed its buffer writes them in pieces while it runs; where other calls'
// blocks come between two pieces, the lines " long call N: its lines go on
// further down" and " long call N: its lines go on" say so. Memory does not
// grow with the number of sub-steps, and a call makes no heap allocation once
// its thread has its buffer.
//
// Several processes may write the same folder: every write is made under a
// lock between processes on the file, and at kErrorLogBound bytes of the
// file (whoever wrote them) the process holding the lock moves the error log
// aside as "errdbg.cwy.1" (replacing an older one); a fresh "errdbg.cwy"
// starts with the line kErrorLogContinuedLine.
//
// The user log (initialisation report and stop messages) is written when a
// call ends and at its log operations, as it always was. A process stop
// keeps it from being restarted afterwards, so its message stays in it.
#include <cstdint>
#include <string_view>

#include "diagnostics/trace.h"

namespace tervalin {

// Bytes of one thread's error-log buffer.
inline constexpr std::size_t kThreadBufferBytes = 64 * 1024;
// Bytes of the text formatted from one thread's records at a time (the
// records of a full buffer give at most about three times their size).
inline constexpr std::size_t kTextBufferBytes = 3 * kThreadBufferBytes;
// Bytes of one thread's user-log buffer (a whole initialisation report fits).
inline constexpr std::size_t kUserBufferBytes = 8 * 1024;
// The background writer's period: a finished call's lines reach the file at
// most about this long after the call returns (twice it under load).
inline constexpr int kFlushIntervalMs = 50;
// The size at which the error log is moved aside: 1 GiB. A test build of the
// library (and the fuzz build, 1 MiB) sets another value with
// TERVALIN_ERROR_LOG_BOUND.
#if defined(TERVALIN_ERROR_LOG_BOUND)
inline constexpr std::uint64_t kErrorLogBound = TERVALIN_ERROR_LOG_BOUND;
#else
inline constexpr std::uint64_t kErrorLogBound = std::uint64_t{1} << 30;
#endif
// The first line of an error log that continues one moved aside.
inline constexpr std::string_view kErrorLogContinuedLine =
    "log continued: the older lines are in errdbg.cwy.1";

struct ThreadBuffer;

// The trace of one USER_MOD call, writing to the two files. One object per
// call, on the caller's stack; not shared between threads.
class FileTrace final : public Trace {
 public:
  FileTrace() noexcept = default;
  // The call's block ends: it joins the thread's buffer, the user-log lines
  // are written.
  ~FileTrace() override;
  FileTrace(const FileTrace&) = delete;
  FileTrace& operator=(const FileTrace&) = delete;

  // False once both logs have failed to open: no line can be kept.
  bool enabled() const noexcept override;
  // False when that log is off.
  bool enabled(LogUnit unit) const noexcept override;
  void write_line(LogUnit unit, std::string_view line) noexcept override;
  // Error-log lines of values are kept as values and formatted when they
  // are written out.
  bool write_values(bool has_label, std::string_view label, const double* values,
                    std::size_t n) noexcept override;
  bool write_integer(LogUnit unit, std::int64_t value) noexcept override;
  void ensure_error_log_open() noexcept override;
  void ensure_user_log_open() noexcept override;
  void restart_user_log() noexcept override;
  void end_of_file_user_log() noexcept override;
  // Ends this call's block and writes every buffer of every thread; the user
  // log is not restarted after it. Used before a process stop only.
  void flush() noexcept override;

 private:
  ThreadBuffer* buffer_ = nullptr;
  ThreadBuffer* buffer() noexcept;
};

// Writes every finished call of every thread to the error log, now.
void flush_all_logs() noexcept;

}  // namespace tervalin
