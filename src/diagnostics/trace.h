#pragma once
// The one interface through which the library writes its diagnostics.
//
// Two logs exist: the user log (unit 1: initialisation report, stop messages)
// and the error log (unit 2: every call and every integration sub-step).
// USER_MOD writes to the real files; code that embeds the numerics passes a
// SilentTrace; tests pass a RecordingTrace and assert on the lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervalin {

enum class LogUnit : int { User = 1, Error = 2 };

class Trace {
 public:
  virtual ~Trace() = default;

  // False when no line is kept: callers may skip formatting altogether.
  virtual bool enabled() const noexcept = 0;
  // False when no line of that log is kept.
  virtual bool enabled(LogUnit) const noexcept { return enabled(); }

  // One complete line, without its line end.
  virtual void write_line(LogUnit unit, std::string_view line) noexcept = 0;

  // An error-log line of a label (when has_label) and n reals, as
  // format_values_line writes it; a trace may keep the values and write the
  // text later. False when the trace wants the text through write_line.
  virtual bool write_values(bool /*has_label*/, std::string_view /*label*/,
                            const double* /*values*/, std::size_t /*n*/) noexcept {
    return false;
  }
  // The same for a line of one integer.
  virtual bool write_integer(LogUnit /*unit*/, std::int64_t /*value*/) noexcept { return false; }

  // Opens the error log if it is not open yet, writing "ERROR DBG" when it does.
  virtual void ensure_error_log_open() noexcept = 0;

  // Opens the user log for appending if it is not open yet, writing
  // "starting next phase" when it does.
  virtual void ensure_user_log_open() noexcept = 0;

  // Empties the user log: the file is deleted and opened anew.
  virtual void restart_user_log() noexcept = 0;

  // Everything written to the user log so far reaches the disk; later lines
  // follow it.
  virtual void end_of_file_user_log() noexcept = 0;

  // Everything written so far, to both logs, reaches the disk (used before a
  // process stop).
  virtual void flush() noexcept = 0;
};

// Keeps nothing.
class SilentTrace final : public Trace {
 public:
  using Trace::enabled;
  bool enabled() const noexcept override { return false; }
  void write_line(LogUnit, std::string_view) noexcept override {}
  void ensure_error_log_open() noexcept override {}
  void ensure_user_log_open() noexcept override {}
  void restart_user_log() noexcept override {}
  void end_of_file_user_log() noexcept override {}
  void flush() noexcept override {}
};

// Keeps every line and every log operation in memory, in order, for tests
// and tools. The log operations are recorded as events, not as lines.
class RecordingTrace final : public Trace {
 public:
  enum class Event { Line, EnsureErrorOpen, EnsureUserOpen, RestartUser, EndOfFileUser, Flush };
  using Trace::enabled;
  struct Entry {
    Event event;
    LogUnit unit;
    std::string line;
  };

  bool enabled() const noexcept override { return true; }
  void write_line(LogUnit unit, std::string_view line) noexcept override {
    record(Event::Line, unit, line);
  }
  void ensure_error_log_open() noexcept override {
    record(Event::EnsureErrorOpen, LogUnit::Error, {});
  }
  void ensure_user_log_open() noexcept override {
    record(Event::EnsureUserOpen, LogUnit::User, {});
  }
  void restart_user_log() noexcept override { record(Event::RestartUser, LogUnit::User, {}); }
  void end_of_file_user_log() noexcept override { record(Event::EndOfFileUser, LogUnit::User, {}); }
  void flush() noexcept override { record(Event::Flush, LogUnit::Error, {}); }

  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // The lines written to one unit, in order.
  std::vector<std::string> lines(LogUnit unit) const {
    std::vector<std::string> out;
    for (const Entry& e : entries_)
      if (e.event == Event::Line && e.unit == unit) out.push_back(e.line);
    return out;
  }

  void clear() noexcept { entries_.clear(); }

 private:
  void record(Event event, LogUnit unit, std::string_view line) noexcept {
    try {
      entries_.push_back(Entry{event, unit, std::string(line)});
    } catch (...) {
      // Out of memory while recording: the line is dropped, as a log that
      // cannot be written is.
    }
  }
  std::vector<Entry> entries_;
};

}  // namespace tervalin
