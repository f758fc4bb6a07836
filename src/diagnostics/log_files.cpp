// The two logs as the calls see them: FileTrace, the opening of each log,
// the user log's lines, restart and end-of-file step, and what a process
// stop needs of them.
#include "diagnostics/log_files.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/log_state.h"

namespace tervalin {

LogFiles& log_files() noexcept {
  static LogFiles* const files = [] {
    auto* f = new LogFiles;
    const char* w = std::getenv("TERVALIN_ERROR_LOG_WRITE_THROUGH");
    f->write_through = w != nullptr && w[0] != '\0' && !(w[0] == '0' && w[1] == '\0');
    return f;
  }();
  return *files;
}

namespace {

// Writes the thread's pending user-log lines. With `seal` (a process stop)
// the user log is not restarted again afterwards: the lines, the stop's
// message among them, stay in the file whatever other threads do.
void write_user_lines(LogFiles& files, ThreadBuffer& b, bool seal = false) noexcept {
  if (b.user_len == 0 && !seal) return;
  if (lock_mutex(files.user_mutex, seal ? Wait::Bounded : Wait::Block)) {
    if (b.user_len > 0 && files.user.fd != logio::kNoFile) {
      const TextPiece piece{b.user, b.user_len};
      append_lines(files.user, &piece, 1, false, seal ? Wait::Bounded : Wait::Block);
    }
    if (seal) files.user_sealed = true;
    files.user_mutex.unlock();
  }
  b.user_len = 0;
}

void append_user(LogFiles& files, ThreadBuffer& b, std::string_view line) noexcept {
  const std::size_t n = std::min(line.size(), kUserBufferBytes - 1) + 1;
  if (b.user_len + n > kUserBufferBytes) write_user_lines(files, b);
  if (n > 1) std::memcpy(b.user + b.user_len, line.data(), n - 1);
  b.user[b.user_len + n - 1] = '\n';
  b.user_len += n;
}

}  // namespace

ThreadBuffer* FileTrace::buffer() noexcept {
  if (buffer_ == nullptr) buffer_ = this_thread_buffer();
  return buffer_;
}

FileTrace::~FileTrace() {
  if (buffer_ == nullptr) return;
  LogFiles& files = log_files();
  write_user_lines(files, *buffer_);
  end_block(files, *buffer_);
}

bool FileTrace::enabled() const noexcept {
  const LogFiles& files = log_files();
  return !(files.user.failed.load(std::memory_order_relaxed) &&
           files.error.failed.load(std::memory_order_relaxed));
}

bool FileTrace::enabled(LogUnit unit) const noexcept {
  const LogFiles& files = log_files();
  const LogFile& log = unit == LogUnit::User ? files.user : files.error;
  return !log.failed.load(std::memory_order_relaxed);
}

void FileTrace::write_line(LogUnit unit, std::string_view line) noexcept {
  if (!enabled(unit)) return;
  ThreadBuffer* b = buffer();
  if (b == nullptr) return;  // no memory for the thread's buffer: the line is dropped
  if (unit == LogUnit::User)
    append_user(log_files(), *b, line);
  else
    append_line_record(log_files(), *b, line);
}

bool FileTrace::write_values(bool has_label, std::string_view label, const double* values,
                             std::size_t n) noexcept {
  if (!enabled(LogUnit::Error)) return n <= 3;
  ThreadBuffer* b = buffer();
  if (b == nullptr) return n <= 3;
  return append_values_record(log_files(), *b, has_label, label, values, n);
}

bool FileTrace::write_integer(LogUnit unit, std::int64_t value) noexcept {
  if (unit != LogUnit::Error) return false;
  if (!enabled(LogUnit::Error)) return true;
  ThreadBuffer* b = buffer();
  if (b == nullptr) return true;
  append_integer_record(log_files(), *b, value);
  return true;
}

void FileTrace::ensure_error_log_open() noexcept {
  try {
    LogFiles& files = log_files();
    LogFile& log = files.error;
    // Every call passes here: once the log is open (or has failed for good)
    // the answer is read without a mutex.
    if (log.opened.load(std::memory_order_acquire) || log.failed.load(std::memory_order_acquire))
      return;
    files.error_mutex.lock();
    if (log.fd == logio::kNoFile && !log.failed.load(std::memory_order_relaxed)) {
      open_log(log, false, "ERROR DBG");
      if (log.fd != logio::kNoFile) log.opened.store(true, std::memory_order_release);
    }
    release_error_log(files);
  } catch (...) {
  }
}

void FileTrace::ensure_user_log_open() noexcept {
  try {
    LogFiles& files = log_files();
    LogFile& log = files.user;
    // Every task 1 passes here: once the log is open (or has failed for
    // good) the answer is read without the mutex.
    if (log.opened.load(std::memory_order_acquire) || log.failed.load(std::memory_order_acquire))
      return;
    const std::lock_guard<std::mutex> lock(files.user_mutex);
    if (log.fd != logio::kNoFile || log.failed.load(std::memory_order_relaxed)) return;
    open_log(log, false, "starting next phase");
    if (log.fd != logio::kNoFile) log.opened.store(true, std::memory_order_release);
  } catch (...) {
  }
}

void FileTrace::restart_user_log() noexcept {
  try {
    LogFiles& files = log_files();
    const std::lock_guard<std::mutex> lock(files.user_mutex);
    LogFile& log = files.user;
    // Lines of this call written before the restart would be deleted with
    // the file.
    if (buffer_ != nullptr) buffer_->user_len = 0;
    // A log that could not be opened stays off: its file is not touched. A
    // process that is stopping keeps its stop message: no restart then.
    if (log.fd == logio::kNoFile || files.user_sealed) return;
    logio::close_file(log.fd);
    log.fd = logio::kNoFile;
    logio::remove_file(log.path);
    open_log(log, true, {});
  } catch (...) {
  }
}

void FileTrace::end_of_file_user_log() noexcept {
  // A user log not opened in this process has nothing on disk to mark: the
  // step does nothing and does not open it. Every write goes straight to the
  // operating system, so the step only has to write the lines of this call
  // still pending.
  if (buffer_ != nullptr) write_user_lines(log_files(), *buffer_);
}

void FileTrace::flush() noexcept {
  LogFiles& files = log_files();
  if (buffer_ != nullptr) {
    write_user_lines(files, *buffer_, true);
    end_block(files, *buffer_);
  } else if (lock_mutex(files.user_mutex, Wait::Bounded)) {
    files.user_sealed = true;
    files.user_mutex.unlock();
  }
  drain_all_now(files, Wait::Bounded);
}

void flush_all_logs() noexcept { drain_all_now(log_files(), Wait::Bounded); }

}  // namespace tervalin
