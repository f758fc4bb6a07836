#include "diagnostics/log_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "diagnostics/line_format.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tervalin {

// A thread's buffers. The error-log buffer is a ring: bytes are counted from
// the start of the thread's use of it; [flushed, committed) are finished
// calls waiting to be written, [committed, end) the running call's lines.
// The owning thread writes [committed, end) and moves `committed`; whoever
// writes the finished calls out (the owner when its ring is full, the
// background writer, a stop) holds `drain` and moves `flushed`.
struct ThreadBuffer {
  std::mutex drain;
  // Each counter on a cache line of its own: the owner and the writer of
  // finished calls touch them from different cores.
  alignas(64) std::atomic<std::uint64_t> committed{0};
  alignas(64) std::atomic<std::uint64_t> flushed{0};
  // Set when the owner has woken the background writer for this buffer;
  // cleared when the buffer is written.
  alignas(64) std::atomic<bool> wake_sent{false};
  alignas(64) std::uint64_t end = 0;  // owner only
  bool streaming = false;             // owner only: the call holds `drain` and the file mutex
  std::atomic<bool> in_use{true};
  std::atomic<ThreadBuffer*> next{nullptr};
  std::size_t user_len = 0;  // owner only
  char user[kUserBufferBytes];
  char ring[kThreadBufferBytes];
  // The text of the records being written, for whoever holds `drain`.
  char text[kTextBufferBytes];
};

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Files: open without waiting, regular files only; write everything.

#if defined(_WIN32)
// Text mode, as the logs have always been written: a line ends with CR LF.
int open_regular(const char* path, bool truncate) noexcept {
  const int fd = _open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_TEXT | (truncate ? _O_TRUNC : 0),
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return -1;
  }
  return fd;
}

std::uint64_t file_size(int fd) noexcept {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
    const int w = _write(fd, p, chunk);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void close_file(int fd) noexcept { _close(fd); }
#else
// O_NONBLOCK: opening a FIFO without a reader fails at once instead of
// waiting for one (and one with a reader is refused below); it is cleared
// again for the writes to the regular file.
int open_regular(const char* path, bool truncate) noexcept {
  int fd;
  do {
    fd = ::open(path,
                O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::uint64_t file_size(int fd) noexcept {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void close_file(int fd) noexcept { ::close(fd); }
#endif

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
  // Where the file was first opened: a restart or a move reopens it there
  // even if the working directory has changed since.
  fs::path path;
  int fd = -1;
  // Bytes in the file, for the bound of the error log.
  std::uint64_t size = 0;
  // Set when the open failed: the log stays off for the rest of the process.
  std::atomic<bool> failed{false};
  // Set once the log has been opened (and its first line written): later
  // calls see it without taking the mutex.
  std::atomic<bool> opened{false};
};

struct LogFiles {
  // Guards the two files: their descriptors, sizes, opens and writes.
  std::mutex mutex;
  LogFile user{"usrdbg.cwy"};
  LogFile error{"errdbg.cwy"};

  // Every thread buffer ever made; a buffer of a thread that ended is
  // taken over by a new thread.
  std::mutex registry_mutex;
  std::atomic<ThreadBuffer*> buffers{nullptr};

  // The background writer.
  std::mutex writer_mutex;
  std::condition_variable writer_wake;
  bool writer_running = false;  // under writer_mutex
  bool writer_stop = false;     // under writer_mutex
  std::atomic<bool> writer_started{false};
  std::atomic<bool> shut_down{false};
  // Each call writes its own block when it ends, as after the shut-down:
  // for a tool that reads the error log as it is written, call by call (the
  // laboratory counts the sub-steps of each call there). Set once, from the
  // environment variable TERVALIN_ERROR_LOG_WRITE_THROUGH (any value but
  // empty or "0"), when the logs are first used.
  bool write_through = false;
#if !defined(_WIN32)
  std::thread writer;
#endif
};

// Never destroyed: a host thread may still call in while the process ends.
LogFiles& log_files() noexcept {
  static LogFiles* const files = [] {
    auto* f = new LogFiles;
    const char* w = std::getenv("TERVALIN_ERROR_LOG_WRITE_THROUGH");
    f->write_through = w != nullptr && w[0] != '\0' && !(w[0] == '0' && w[1] == '\0');
    return f;
  }();
  return *files;
}

void mark_failed(LogFile& log) noexcept {
  if (log.fd >= 0) close_file(log.fd);
  log.fd = -1;
  log.failed.store(true, std::memory_order_release);
}

// Opens a log file, creating the folder when it is missing. Marks the log
// failed when it cannot be opened. Called with the mutex held.
void open_log(LogFile& log, bool truncate) noexcept {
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
    log.fd = open_regular(log.path.string().c_str(), truncate);
  } catch (...) {
    log.fd = -1;
  }
  if (log.fd < 0) {
    mark_failed(log);
    return;
  }
  log.size = file_size(log.fd);
}

// Writes one free-format line straight to a log. Called with the mutex held.
void write_first_line(LogFile& log, std::string_view text) noexcept {
  if (log.fd < 0) return;
  FreeFormatLine line;
  line.text(text);
  char buf[256];
  const std::string_view v = line.view();
  const std::size_t n = std::min(v.size(), sizeof buf - 1);
  std::memcpy(buf, v.data(), n);
  buf[n] = '\n';
  if (write_all(log.fd, buf, n + 1)) log.size += n + 1;
}

// Moves a full error log aside and starts a fresh one. Called with the mutex
// held.
void move_error_log_aside(LogFile& log) noexcept {
  close_file(log.fd);
  log.fd = -1;
  try {
    fs::path older = log.path;
    older += ".1";
    std::error_code ec;
    fs::remove(older, ec);
    fs::rename(log.path, older, ec);
  } catch (...) {
  }
  open_log(log, true);
  write_first_line(log, kErrorLogContinuedLine);
}

// Writes bytes to a log; the error log is moved aside first when they would
// take it past its bound. A failed write is dropped. Called with the mutex
// held.
void write_bytes(LogFile& log, const char* p, std::size_t n, bool bounded) noexcept {
  if (log.fd < 0 || n == 0) return;
  if (bounded && log.size > 0 && log.size + n > kErrorLogBound) move_error_log_aside(log);
  if (log.fd < 0) return;
  if (write_all(log.fd, p, n)) log.size += n;
}

// ---------------------------------------------------------------------------
// Records. A call's error-log lines are kept in its thread's ring as records
// of what they hold, not as text: the formatting of the reals, the main cost
// of the trace, is done when the records are written out, by the background
// writer where it can. A record is a kind byte, a byte of flags and count, a
// 16-bit label length, the label, and the values (8 bytes each):
//   kLine    a whole line of text (the label);
//   kValues  a label (flag 0x80: present) and `count` reals, written by
//            format_values_line;
//   kInteger one 64-bit integer.
enum RecordKind : unsigned char { kLine = 0, kValues = 1, kInteger = 2 };
constexpr std::size_t kMaxLabel = 1024;
constexpr std::size_t kMaxValues = 3;

void ring_in(ThreadBuffer& b, std::uint64_t pos, const void* src, std::size_t n) noexcept {
  if (n == 0) return;
  const std::size_t at = static_cast<std::size_t>(pos % kThreadBufferBytes);
  const std::size_t first = std::min(n, kThreadBufferBytes - at);
  std::memcpy(b.ring + at, src, first);
  if (first < n) std::memcpy(b.ring, static_cast<const char*>(src) + first, n - first);
}

void ring_out(const ThreadBuffer& b, std::uint64_t pos, void* dst, std::size_t n) noexcept {
  if (n == 0) return;
  const std::size_t at = static_cast<std::size_t>(pos % kThreadBufferBytes);
  const std::size_t first = std::min(n, kThreadBufferBytes - at);
  std::memcpy(dst, b.ring + at, first);
  if (first < n) std::memcpy(static_cast<char*>(dst) + first, b.ring, n - first);
}

// The longest text one record can give, with its line end.
constexpr std::size_t kMaxRecordText = 1 + kMaxLabel + 1 + kMaxValues * 32 + 2;
static_assert(kTextBufferBytes > 2 * kMaxRecordText);

// Formats records from `pos` on, up to `to` or until the text buffer is
// nearly full, into b.text; returns the position reached and sets `len`.
std::uint64_t format_records(ThreadBuffer& b, std::uint64_t pos, std::uint64_t to,
                             std::size_t& len) noexcept {
  len = 0;
  char label[kMaxLabel];
  while (pos < to && len + kMaxRecordText <= kTextBufferBytes) {
    unsigned char head[4];
    ring_out(b, pos, head, 4);
    const std::size_t L =
        static_cast<std::size_t>(head[2]) | (static_cast<std::size_t>(head[3]) << 8);
    ring_out(b, pos + 4, label, L);
    pos += 4 + L;
    const std::string_view lab(label, L);
    std::string_view text;
    FreeFormatLine line;
    if (head[0] == kLine) {
      text = lab;
    } else if (head[0] == kInteger) {
      std::int64_t v;
      ring_out(b, pos, &v, 8);
      pos += 8;
      text = line.integer(v).view();
    } else {
      const std::size_t n = head[1] & 0x7F;
      double v[kMaxValues];
      ring_out(b, pos, v, 8 * n);
      pos += 8 * n;
      format_values_line(line, (head[1] & 0x80) != 0, lab, v, n);
      text = line.view();
    }
    if (!text.empty()) std::memcpy(b.text + len, text.data(), text.size());
    len += text.size();
    b.text[len++] = '\n';
  }
  return pos;
}

// Writes the records [from, to) of a buffer to the error log. Called with
// the mutex held, by the holder of the buffer's drain.
void write_ring(LogFile& log, ThreadBuffer& b, std::uint64_t from, std::uint64_t to) noexcept {
  while (from < to) {
    std::size_t len = 0;
    from = format_records(b, from, to, len);
    write_bytes(log, b.text, len, true);
  }
}

// How long a writer of finished calls may wait for a lock: as long as it
// takes (the background writer, for the file); about two seconds (a stop,
// the end of the process: a thread that held the lock may have been ended
// with it held); not at all (the end of a process on Windows, whose other
// threads are gone by then).
enum class Wait { Block, Bounded, Never };

bool lock_mutex(std::mutex& m, Wait wait) noexcept {
  try {
    if (wait == Wait::Block) {
      m.lock();
      return true;
    }
    if (wait == Wait::Never) return m.try_lock();
    for (int k = 0; k < 2000; ++k) {
      if (m.try_lock()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
  }
  return false;
}

// Writes a buffer's finished calls. Called with b.drain held, takes the
// file mutex.
void drain_finished(LogFiles& files, ThreadBuffer& b, Wait wait = Wait::Block) noexcept {
  const std::uint64_t to = b.committed.load(std::memory_order_acquire);
  const std::uint64_t from = b.flushed.load(std::memory_order_relaxed);
  if (to == from) return;
  // The text is formatted before the file is taken, so that threads format
  // at the same time; what does not fit at once follows under the mutex, in
  // the same hold, so no other block comes between.
  std::size_t len = 0;
  const std::uint64_t pos = format_records(b, from, to, len);
  if (!lock_mutex(files.mutex, wait)) return;
  write_bytes(files.error, b.text, len, true);
  write_ring(files.error, b, pos, to);
  files.mutex.unlock();
  b.flushed.store(to, std::memory_order_release);
  b.wake_sent.store(false, std::memory_order_relaxed);
}

// Writes every buffer's finished calls. With Wait::Block (the background
// writer) a buffer whose drain is held by another thread is skipped (its
// holder writes it) and the file is waited for.
void drain_all(LogFiles& files, Wait wait) noexcept {
  for (ThreadBuffer* b = files.buffers.load(std::memory_order_acquire); b != nullptr;
       b = b->next.load(std::memory_order_acquire)) {
    if (b->committed.load(std::memory_order_acquire) == b->flushed.load(std::memory_order_relaxed))
      continue;
    // Waiting is bounded: a call streaming its own lines holds the drain
    // until it ends, and a stop or the end of the process does not wait for
    // it for ever.
    if (!lock_mutex(b->drain, wait == Wait::Block ? Wait::Never : wait)) continue;
    drain_finished(files, *b, wait);
    b->drain.unlock();
  }
}

// ---------------------------------------------------------------------------
// The background writer: wakes every kFlushIntervalMs and writes what the
// thread buffers hold of finished calls. It runs while there is something to
// write and ends after a second without anything, so that a library the host
// has stopped calling can be unloaded.

constexpr int kWriterIdleRounds = 1000 / kFlushIntervalMs;

// True when a buffer holds more than `more_than` bytes of finished calls.
bool anything_pending(LogFiles& files, std::uint64_t more_than = 0) noexcept {
  for (ThreadBuffer* b = files.buffers.load(std::memory_order_acquire); b != nullptr;
       b = b->next.load(std::memory_order_acquire))
    if (b->committed.load() - b->flushed.load(std::memory_order_acquire) > more_than) return true;
  return false;
}

// The writer's loop; returns when told to stop or when idle.
void writer_loop(LogFiles& files) noexcept {
  int idle = 0;
  bool busy = false;
  std::unique_lock<std::mutex> lock(files.writer_mutex);
  while (!files.writer_stop) {
    // A buffer filled again while the last round wrote: no wait.
    if (!busy) files.writer_wake.wait_for(lock, std::chrono::milliseconds(kFlushIntervalMs));
    if (files.writer_stop) break;
    lock.unlock();
    const bool pending = anything_pending(files);
    if (pending) drain_all(files, Wait::Block);
    busy = anything_pending(files, kThreadBufferBytes / 4);
    lock.lock();
    idle = pending ? 0 : idle + 1;
    if (idle >= kWriterIdleRounds) {
      // A call that finds the writer started does not start another: it
      // is told it has ended before the last look for work, so that either
      // the call starts a new writer or this one sees its block.
      files.writer_started.store(false);
      if (!anything_pending(files)) break;
      files.writer_started.store(true);
      idle = 0;
    }
  }
  files.writer_running = false;
  files.writer_started.store(false);
}

#if defined(_WIN32)
// On Windows the writer holds a reference to the library while it runs and
// gives it back as it ends (FreeLibraryAndExitThread), so the library is never
// unmapped under it: the host's FreeLibrary takes effect once the writer has
// ended.
DWORD WINAPI writer_thread(LPVOID) {
  writer_loop(log_files());
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&writer_thread), &self);
  FreeLibraryAndExitThread(self, 0);
  return 0;
}

bool start_writer_thread(LogFiles&) noexcept {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&writer_thread), &self))
    return false;
  const HANDLE h = CreateThread(nullptr, 0, writer_thread, nullptr, 0, nullptr);
  if (h == nullptr) {
    FreeLibrary(self);
    return false;
  }
  CloseHandle(h);
  return true;
}
#else
bool start_writer_thread(LogFiles& files) noexcept {
  try {
    if (files.writer.joinable()) files.writer.join();  // one that ended when idle
    files.writer = std::thread([&files] { writer_loop(files); });
    return true;
  } catch (...) {
    return false;
  }
}
#endif

// Makes sure the writer runs; cheap when it does.
void ensure_writer(LogFiles& files) noexcept {
  if (files.writer_started.load()) return;
  if (files.shut_down.load(std::memory_order_acquire)) return;
  try {
    const std::lock_guard<std::mutex> lock(files.writer_mutex);
    if (files.writer_running || files.writer_stop) return;
    files.writer_running = start_writer_thread(files);
    files.writer_started.store(files.writer_running, std::memory_order_release);
  } catch (...) {
  }
}

// At the normal end of the process and when the library is unloaded: the
// writer is stopped and every finished call is written. Calls made after
// this write their own lines when they end.
void shut_down_logs() noexcept {
  LogFiles& files = log_files();
  files.shut_down.store(true, std::memory_order_release);
#if defined(_WIN32)
  // The library is only unloaded once the writer has ended (it holds a
  // reference), and at the end of the process every other thread is gone,
  // perhaps with a lock held: nothing is waited for.
  drain_all(files, Wait::Never);
#else
  try {
    if (lock_mutex(files.writer_mutex, Wait::Bounded)) {
      files.writer_stop = true;
      files.writer_mutex.unlock();
    }
    files.writer_wake.notify_all();
    if (files.writer.joinable()) files.writer.join();
  } catch (...) {
  }
  drain_all(files, Wait::Bounded);
#endif
}

struct ShutDownAtExit {
  ~ShutDownAtExit() { shut_down_logs(); }
};
const ShutDownAtExit shut_down_at_exit;

// ---------------------------------------------------------------------------
// Thread buffers.

ThreadBuffer* take_buffer() noexcept {
  LogFiles& files = log_files();
  for (ThreadBuffer* b = files.buffers.load(std::memory_order_acquire); b != nullptr;
       b = b->next.load(std::memory_order_acquire)) {
    bool free = false;
    if (b->in_use.compare_exchange_strong(free, true, std::memory_order_acq_rel)) return b;
  }
  ThreadBuffer* b = new (std::nothrow) ThreadBuffer;
  if (b == nullptr) return nullptr;
  try {
    const std::lock_guard<std::mutex> lock(files.registry_mutex);
    b->next.store(files.buffers.load(std::memory_order_relaxed), std::memory_order_relaxed);
    files.buffers.store(b, std::memory_order_release);
  } catch (...) {
    delete b;
    return nullptr;
  }
  return b;
}

// The thread's buffer, handed back when the thread ends. Its finished calls
// stay in it for the background writer (or the next thread to take it, or
// the end of the process): a thread that ends does not wait for a lock (on
// Windows it ends holding the loader's lock, and at the end of a process
// another thread may have been ended holding ours).
struct ThreadSlot {
  ThreadBuffer* buffer = nullptr;
  ~ThreadSlot() {
    if (buffer != nullptr) buffer->in_use.store(false, std::memory_order_release);
  }
};

thread_local ThreadSlot thread_slot;

// Makes room for n more bytes of the running call. Writes the thread's
// finished calls when the ring is full; when the running call alone fills
// it, the call starts to stream: it takes the drain and the file and writes
// its lines so far, and keeps both until it ends.
void make_room(LogFiles& files, ThreadBuffer& b, std::size_t n) noexcept {
  auto used = [&] { return b.end - b.flushed.load(std::memory_order_acquire); };
  if (b.streaming) {
    if (used() + n > kThreadBufferBytes) {
      write_ring(files.error, b, b.flushed.load(std::memory_order_relaxed), b.end);
      b.flushed.store(b.end, std::memory_order_release);
      b.committed.store(b.end, std::memory_order_release);
    }
    return;
  }
  if (used() + n <= kThreadBufferBytes) return;
  try {
    b.drain.lock();
    drain_finished(files, b);
    if (used() + n <= kThreadBufferBytes) {
      b.drain.unlock();
      return;
    }
    files.mutex.lock();
    b.streaming = true;
    write_ring(files.error, b, b.flushed.load(std::memory_order_relaxed), b.end);
    b.flushed.store(b.end, std::memory_order_release);
    b.committed.store(b.end, std::memory_order_release);
  } catch (...) {
  }
}

// Appends one record; dropped when no room can be made.
void append_record(LogFiles& files, ThreadBuffer& b, RecordKind kind, unsigned char flags,
                   std::string_view label, const void* values, std::size_t value_bytes) noexcept {
  const std::size_t L = std::min(label.size(), kMaxLabel);
  const std::size_t n = 4 + L + value_bytes;
  make_room(files, b, n);
  if (b.end - b.flushed.load(std::memory_order_acquire) + n > kThreadBufferBytes) return;
  const unsigned char head[4] = {kind, flags, static_cast<unsigned char>(L & 0xFF),
                                 static_cast<unsigned char>(L >> 8)};
  ring_in(b, b.end, head, 4);
  ring_in(b, b.end + 4, label.data(), L);
  if (value_bytes > 0) ring_in(b, b.end + 4 + L, values, value_bytes);
  b.end += n;
}

// The running call's block is finished.
void end_block(LogFiles& files, ThreadBuffer& b) noexcept {
  if (b.streaming) {
    write_ring(files.error, b, b.flushed.load(std::memory_order_relaxed), b.end);
    b.flushed.store(b.end, std::memory_order_release);
    b.committed.store(b.end, std::memory_order_release);
    b.streaming = false;
    files.mutex.unlock();
    b.drain.unlock();
    return;
  }
  if (b.committed.load(std::memory_order_relaxed) == b.end) return;
  // Sequentially consistent with the writer's look for work (writer_loop).
  b.committed.store(b.end);
  if (files.write_through || files.shut_down.load(std::memory_order_acquire)) {
    // Written through, or no writer any more: the call writes its own block.
    try {
      const std::lock_guard<std::mutex> lock(b.drain);
      drain_finished(files, b);
    } catch (...) {
    }
    return;
  }
  ensure_writer(files);
  // A quarter full: the background writer is woken to write (and format)
  // it, so that the calling thread seldom has to.
  if (b.end - b.flushed.load(std::memory_order_relaxed) > kThreadBufferBytes / 4 &&
      !b.wake_sent.exchange(true, std::memory_order_relaxed))
    files.writer_wake.notify_one();
}

// The file mutex for a thread, unless its streaming call holds it already.
std::unique_lock<std::mutex> lock_files(LogFiles& files, const ThreadBuffer* b) {
  if (b != nullptr && b->streaming) return std::unique_lock<std::mutex>();
  return std::unique_lock<std::mutex>(files.mutex);
}

// Writes the thread's pending user-log lines.
void write_user_lines(LogFiles& files, ThreadBuffer& b) noexcept {
  if (b.user_len == 0) return;
  try {
    const std::unique_lock<std::mutex> lock = lock_files(files, &b);
    write_bytes(files.user, b.user, b.user_len, false);
  } catch (...) {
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
  if (buffer_ == nullptr) {
    if (thread_slot.buffer == nullptr) thread_slot.buffer = take_buffer();
    buffer_ = thread_slot.buffer;
  }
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
    append_record(log_files(), *b, kLine, 0, line, nullptr, 0);
}

bool FileTrace::write_values(bool has_label, std::string_view label, const double* values,
                             std::size_t n) noexcept {
  if (n > kMaxValues) return false;
  if (!enabled(LogUnit::Error)) return true;
  ThreadBuffer* b = buffer();
  if (b == nullptr) return true;
  append_record(log_files(), *b, kValues, static_cast<unsigned char>((has_label ? 0x80 : 0) | n),
                label, values, 8 * n);
  return true;
}

bool FileTrace::write_integer(LogUnit unit, std::int64_t value) noexcept {
  if (unit != LogUnit::Error) return false;
  if (!enabled(LogUnit::Error)) return true;
  ThreadBuffer* b = buffer();
  if (b == nullptr) return true;
  append_record(log_files(), *b, kInteger, 0, {}, &value, 8);
  return true;
}

void FileTrace::ensure_error_log_open() noexcept {
  try {
    LogFiles& files = log_files();
    LogFile& log = files.error;
    // Every call passes here: once the log is open (or has failed for good)
    // the answer is read without the mutex.
    if (log.opened.load(std::memory_order_acquire) || log.failed.load(std::memory_order_acquire))
      return;
    const std::unique_lock<std::mutex> lock = lock_files(files, buffer_);
    if (log.fd >= 0 || log.failed.load(std::memory_order_relaxed)) return;
    open_log(log, false);
    write_first_line(log, "ERROR DBG");
    if (log.fd >= 0) log.opened.store(true, std::memory_order_release);
  } catch (...) {
  }
}

void FileTrace::ensure_user_log_open() noexcept {
  try {
    LogFiles& files = log_files();
    const std::unique_lock<std::mutex> lock = lock_files(files, buffer_);
    LogFile& log = files.user;
    if (log.fd >= 0 || log.failed.load(std::memory_order_relaxed)) return;
    open_log(log, false);
    write_first_line(log, "starting next phase");
  } catch (...) {
  }
}

void FileTrace::restart_user_log() noexcept {
  try {
    LogFiles& files = log_files();
    const std::unique_lock<std::mutex> lock = lock_files(files, buffer_);
    LogFile& log = files.user;
    // Lines of this call written before the restart would be deleted with
    // the file.
    if (buffer_ != nullptr) buffer_->user_len = 0;
    // A log that could not be opened stays off: its file is not touched.
    if (log.fd < 0) return;
    close_file(log.fd);
    log.fd = -1;
    std::error_code ec;
    fs::remove(log.path, ec);
    open_log(log, true);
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
    write_user_lines(files, *buffer_);
    end_block(files, *buffer_);
  }
  drain_all(files, Wait::Bounded);
}

void flush_all_logs() noexcept { drain_all(log_files(), Wait::Bounded); }

}  // namespace tervalin
