#include "diagnostics/log_files.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "diagnostics/line_format.h"

namespace tervalin {

namespace {

namespace fs = std::filesystem;

// The folder of the two logs. On Windows it is the host's fixed folder; a
// system without drive letters gets a folder of the same name in the
// current working directory, resolved when each log is first opened.
fs::path log_folder() {
#if defined(_WIN32)
  return fs::path("F:\\PlaxisUdsmOutput\\");
#else
  return fs::path("PlaxisUdsmOutput");
#endif
}

struct LogFile {
  explicit LogFile(const char* name) noexcept : file_name(name) {}
  const char* file_name;
  // Where the file was first opened: a restart reopens it there even if the
  // working directory has changed since.
  fs::path path;
  std::FILE* file = nullptr;
  // Set when the open failed: the log stays off for the rest of the process.
  std::atomic<bool> failed{false};
  // Set once the log has been opened (and its first line written): later
  // calls see it without taking the mutex.
  std::atomic<bool> opened{false};
};

struct LogFiles {
  std::mutex mutex;
  LogFile user{"usrdbg.cwy"};
  LogFile error{"errdbg.cwy"};
};

// Never destroyed: a host thread may still call in while the process ends,
// and the C library closes the files at exit.
LogFiles& log_files() noexcept {
  static LogFiles* const files = new LogFiles;
  return *files;
}

void mark_failed(LogFile& log) noexcept {
  log.file = nullptr;
  log.failed.store(true, std::memory_order_release);
}

// Opens a log file in text mode (mode "a" or "w"), creating the folder when
// it is missing. Marks the log failed when it cannot be opened. Called with
// the mutex held.
void open_log(LogFile& log, const char* mode) noexcept {
  try {
    if (log.path.empty()) {
      std::error_code ec;
      const fs::path folder = fs::absolute(log_folder(), ec);
      if (ec) {
        mark_failed(log);
        return;
      }
      log.path = folder / log.file_name;
    }
    std::error_code ec;
    fs::create_directories(log.path.parent_path(), ec);  // an existing folder is not an error
    log.file = std::fopen(log.path.string().c_str(), mode);
  } catch (...) {
    log.file = nullptr;
  }
  if (log.file == nullptr) mark_failed(log);
}

// Writes one block of complete lines and hands it to the operating system.
// A failed write is dropped: the stream's error state is cleared so that a
// later write can succeed. Called with the mutex held.
void write_block(LogFile& log, std::string& block) noexcept {
  if (log.file != nullptr && !block.empty()) {
    const bool ok = std::fwrite(block.data(), 1, block.size(), log.file) == block.size();
    if (std::fflush(log.file) != 0 || !ok) std::clearerr(log.file);
  }
  block.clear();
}

// Writes a first line straight to a freshly opened log, so that no block of
// another call can come before it. Called with the mutex held.
void write_first_line(LogFile& log, std::string_view text) noexcept {
  if (log.file == nullptr) return;
  const FreeFormatLine line = FreeFormatLine().text(text);
  const std::string_view v = line.view();
  std::fwrite(v.data(), 1, v.size(), log.file);
  std::fputc('\n', log.file);
  if (std::fflush(log.file) != 0) std::clearerr(log.file);
}

}  // namespace

FileTrace::~FileTrace() {
  if (pending_user_.empty() && pending_error_.empty()) return;
  try {
    LogFiles& files = log_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    write_block(files.user, pending_user_);
    write_block(files.error, pending_error_);
  } catch (...) {
    // The lock could not be taken: the lines of this call are dropped.
  }
}

bool FileTrace::enabled() const noexcept {
  const LogFiles& files = log_files();
  return !(files.user.failed.load(std::memory_order_relaxed) &&
           files.error.failed.load(std::memory_order_relaxed));
}

void FileTrace::write_line(LogUnit unit, std::string_view line) noexcept {
  std::string& pending = unit == LogUnit::User ? pending_user_ : pending_error_;
  try {
    pending.append(line);
    pending.push_back('\n');
  } catch (...) {
    // Out of memory: the line is dropped, as with a log that cannot be written.
  }
}

void FileTrace::ensure_error_log_open() noexcept {
  try {
    LogFiles& files = log_files();
    LogFile& log = files.error;
    // Every call passes here: once the log is open (or has failed for good)
    // the answer is read without the mutex.
    if (log.opened.load(std::memory_order_acquire) || log.failed.load(std::memory_order_acquire))
      return;
    const std::lock_guard<std::mutex> lock(files.mutex);
    if (log.file != nullptr || log.failed.load(std::memory_order_relaxed)) return;
    open_log(log, "a");
    write_first_line(log, "ERROR DBG");
    if (log.file != nullptr) log.opened.store(true, std::memory_order_release);
  } catch (...) {
  }
}

void FileTrace::ensure_user_log_open() noexcept {
  try {
    LogFiles& files = log_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    LogFile& log = files.user;
    if (log.file != nullptr || log.failed.load(std::memory_order_relaxed)) return;
    open_log(log, "a");
    write_first_line(log, "starting next phase");
  } catch (...) {
  }
}

void FileTrace::restart_user_log() noexcept {
  try {
    LogFiles& files = log_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    LogFile& log = files.user;
    // Lines of this call written before the restart would be deleted with
    // the file.
    pending_user_.clear();
    // A log that could not be opened stays off: its file is not touched.
    if (log.file == nullptr) return;
    std::fclose(log.file);
    log.file = nullptr;
    std::error_code ec;
    fs::remove(log.path, ec);
    open_log(log, "w");
  } catch (...) {
  }
}

void FileTrace::end_of_file_user_log() noexcept {
  // A user log not opened in this process has nothing on disk to mark: the
  // step does nothing and does not open it.
  // Every block is flushed when it is written, so the step only has to
  // write the lines of this call still pending.
  if (pending_user_.empty()) return;
  try {
    LogFiles& files = log_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    write_block(files.user, pending_user_);
  } catch (...) {
  }
}

void FileTrace::flush() noexcept {
  try {
    LogFiles& files = log_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    write_block(files.user, pending_user_);
    write_block(files.error, pending_error_);
  } catch (...) {
  }
}

}  // namespace tervalin
