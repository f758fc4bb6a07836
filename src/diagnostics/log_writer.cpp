// The hand-over of text to the error log, and the background writers.
//
// Text reaches the file through combined writes: a thread that has
// formatted a batch (a buffer's finished calls, a piece of a long call)
// queues it; whoever holds the file's mutex writes everything queued, in
// holds of the lock between processes, and looks at the queue again before
// it lets go; a thread that finds the mutex free takes it and writes the
// queue itself. The others wait for their text to be written, and take the
// file over if it comes free with texts still queued. So a thread waits at
// most for the texts queued before its own, never for another thread's
// call, and the formatting, the bulk of the work, is done by all threads at
// once. A finished call's block is one batch, written whole.
//
// The waiting threads look at their text every 50 microseconds rather than
// sleep on a condition variable: waking them would make the thread that
// writes wait in its turn (glibc's broadcast waits for the sleepers' group
// to change), and that is the one thread that must never wait.
//
// The background writers wake every kFlushIntervalMs, or when a buffer is a
// quarter full, and write what the buffers hold of finished calls; each
// formats into a text of its own and gives the buffer back to its owner
// before it waits for the file. They run
// while there is something to write and end after a second without
// anything, so that a library the host has stopped calling can be unloaded.
//
// The shut-down, at the normal end of the process and when the library is
// unloaded, writes every finished call. On Windows it runs under the
// loader's lock, after the system has ended every other thread of an ending
// process wherever it was (perhaps holding one of the locks here, or the C
// runtime's): it waits for nothing, joins no thread, allocates nothing and
// writes through the Win32 handle only, so a lock held by an ended thread
// costs lines, never a hang. On Linux it stops and joins the writers, and
// waits about two seconds at most for a lock.
#include <immintrin.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "diagnostics/log_state.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tervalin {

bool lock_mutex(std::mutex& m, Wait wait) noexcept {
  try {
    if (wait == Wait::Block) {
      m.lock();
      return true;
    }
    if (wait == Wait::Never) return m.try_lock();
    for (int k = 0; k < 2000; ++k) {
      if (m.try_lock()) return true;
      logio::pause_briefly();
    }
  } catch (...) {
  }
  return false;
}

namespace {

// The background writers: one, and more while the buffers fill faster than
// the running ones write them, up to a third of the machine's cores (six
// at most): the formatting they take over from the calling threads is the
// bulk of the trace's cost.
constexpr int kMaxBackgroundWriters = 6;

int writer_cap() noexcept {
  static const int cap = [] {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 3, 1, kMaxBackgroundWriters);
  }();
  return cap;
}
constexpr int kWriterIdleRounds = 1000 / kFlushIntervalMs;

// Texts written in one hold of the lock at most (and their lines about a
// long call's stream).
constexpr std::size_t kTextsPerWrite = 32;

// A line about a long call's stream: " long call N: <what>" and its line end.
std::size_t stream_line(char* out, std::size_t cap, std::uint64_t stream,
                        std::string_view what) noexcept {
  constexpr std::string_view lead = " long call ";
  std::size_t n = lead.size();
  std::memcpy(out, lead.data(), n);
  n = static_cast<std::size_t>(std::to_chars(out + n, out + cap, stream).ptr - out);
  const std::size_t w = std::min(what.size(), cap - n - 1);
  std::memcpy(out + n, what.data(), w);
  n += w;
  out[n++] = '\n';
  return n;
}

// Writes texts in order, in one hold of the lock between processes. A long
// call's pieces may have other calls' blocks between them: the line
// " long call N: its lines go on further down" ends a piece that other lines
// follow, and " long call N: its lines go on" begins the next piece, so the
// call's lines can be put together again. Where nothing comes between, the
// pieces follow each other with no such line. Called with error_mutex held.
void write_texts(LogFiles& files, PendingText* const* texts, std::size_t count,
                 Wait wait) noexcept {
  TextPiece pieces[3 * kTextsPerWrite];
  char lines[2 * kTextsPerWrite][96];
  std::size_t np = 0, nl = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const PendingText& t = *texts[k];
    if (files.open_stream != 0 && files.open_stream != t.stream) {
      pieces[np++] = {lines[nl], stream_line(lines[nl], sizeof lines[nl], files.open_stream,
                                             ": its lines go on further down")};
      ++nl;
      files.open_stream = 0;
    }
    if (t.stream != 0 && files.open_stream != t.stream && !t.first_piece) {
      pieces[np++] = {lines[nl],
                      stream_line(lines[nl], sizeof lines[nl], t.stream, ": its lines go on")};
      ++nl;
    }
    if (t.len > 0) pieces[np++] = {t.text, t.len};
    if (t.stream != 0) files.open_stream = t.last_piece ? 0 : t.stream;
  }
  append_lines(files.error, pieces, np, true, wait);
}

// True when texts wait in the queue.
bool queue_waiting(LogFiles& files) noexcept {
  const std::lock_guard<std::mutex> lock(files.queue_mutex);
  return files.queue_head != nullptr;
}

// Writes the queued texts, in rounds of combined writes, until none is
// left; called with error_mutex held, which it gives up. After letting go
// it looks once more: a text queued while it let go is written by it,
// unless another thread has taken the file (and so will).
void write_queue(LogFiles& files) noexcept {
  do {
    for (;;) {
      PendingText* list = nullptr;
      {
        const std::lock_guard<std::mutex> lock(files.queue_mutex);
        list = files.queue_head;
        files.queue_head = files.queue_tail = nullptr;
      }
      if (list == nullptr) break;
      PendingText* batch[kTextsPerWrite];
      while (list != nullptr) {
        std::size_t n = 0;
        for (; list != nullptr && n < kTextsPerWrite; list = list->next) batch[n++] = list;
        write_texts(files, batch, n, Wait::Block);
        // The texts are on their threads' stacks: none is touched once it
        // is marked done.
        for (std::size_t k = 0; k < n; ++k) batch[k]->done.store(true, std::memory_order_release);
      }
    }
    files.error_mutex.unlock();
  } while (queue_waiting(files) && files.error_mutex.try_lock());
}

}  // namespace

void release_error_log(LogFiles& files) noexcept {
  files.error_mutex.unlock();
  if (queue_waiting(files) && files.error_mutex.try_lock()) write_queue(files);
}

void hand_over_text(LogFiles& files, PendingText& text, Wait wait) noexcept {
  if (wait != Wait::Block) {
    // A stop or the end of the process: written directly, waiting as asked.
    // At the end of a Windows process the queue may hold texts of threads
    // the system has ended: only a stop writes it after its own text.
    if (!lock_mutex(files.error_mutex, wait)) return;
    PendingText* one = &text;
    write_texts(files, &one, 1, wait);
    if (wait == Wait::Bounded)
      release_error_log(files);
    else
      files.error_mutex.unlock();
    return;
  }
  enqueue_text(files, text);
  await_text(files, text);
}

void enqueue_text(LogFiles& files, PendingText& text) noexcept {
  try {
    const std::lock_guard<std::mutex> lock(files.queue_mutex);
    if (files.queue_head == nullptr)
      files.queue_head = &text;
    else
      files.queue_tail->next = &text;
    files.queue_tail = &text;
  } catch (...) {
  }
}

void await_text(LogFiles& files, PendingText& text) noexcept {
  try {
    // Whoever holds the file writes what is queued, and before it lets go
    // looks again: nothing queued is left behind, and no thread ever sleeps
    // waiting for the file. A thread that finds the file free writes the
    // queue itself; one that finds it held waits for its text, taking the
    // file over when it comes free with texts still queued.
    if (files.error_mutex.try_lock()) write_queue(files);
    for (int k = 0; k < 1000; ++k) {
      if (text.done.load(std::memory_order_acquire)) return;
      if ((k & 63) == 63 && queue_waiting(files) && files.error_mutex.try_lock()) {
        write_queue(files);
        continue;
      }
      _mm_pause();
    }
    // Then a look every 50 microseconds (no one wakes the waiting threads).
    while (!text.done.load(std::memory_order_acquire)) {
      if (queue_waiting(files) && files.error_mutex.try_lock()) {
        write_queue(files);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  } catch (...) {
  }
}

void drain_finished(LogFiles& files, ThreadBuffer& b, char* text, Wait wait) noexcept {
  const std::uint64_t to = b.committed.load(std::memory_order_acquire);
  const std::uint64_t from = b.flushed.load(std::memory_order_relaxed);
  if (to == from) {
    b.drain.unlock();
    return;
  }
  // The text is formatted before the file is taken, so that threads format
  // at the same time; a whole ring's text fits at once, so a block of
  // finished calls is one text and no other comes between its lines. It is
  // queued before the drain is given up, so a buffer's texts reach the file
  // in their order; then the records' room is free for the owner while the
  // text waits for the file.
  PendingText t;
  t.text = text;
  format_records(b, from, to, text, t.len);
  b.flushed.store(to, std::memory_order_release);
  b.wake_sent.store(false, std::memory_order_relaxed);
  if (wait != Wait::Block) {
    hand_over_text(files, t, wait);
    b.drain.unlock();
    return;
  }
  enqueue_text(files, t);
  b.drain.unlock();
  await_text(files, t);
}

bool drain_all(LogFiles& files, Wait wait, char* text) noexcept {
  bool wrote = false;
  for (ThreadBuffer* b = files.buffers.load(std::memory_order_acquire); b != nullptr;
       b = b->next.load(std::memory_order_acquire)) {
    if (b->committed.load(std::memory_order_acquire) == b->flushed.load(std::memory_order_relaxed))
      continue;
    // A buffer whose drain another thread holds is being written by it.
    // Otherwise the wait is bounded: a stop or the end of the process does
    // not wait for ever for a thread that may have been ended.
    if (!lock_mutex(b->drain, wait == Wait::Block ? Wait::Never : wait)) continue;
    drain_finished(files, *b, text, wait);
    wrote = true;
  }
  return wrote;
}

namespace {
// The text for writing every buffer at once, outside the writers (a stop,
// the shut-down).
std::mutex g_spare_text_mutex;
char g_spare_text[kTextBufferBytes];
}  // namespace

void drain_all_now(LogFiles& files, Wait wait) noexcept {
  if (!lock_mutex(g_spare_text_mutex, wait)) return;
  drain_all(files, wait, g_spare_text);
  g_spare_text_mutex.unlock();
}

namespace {

// True when a buffer holds more than `more_than` bytes of finished calls.
bool anything_pending(LogFiles& files, std::uint64_t more_than = 0) noexcept {
  for (ThreadBuffer* b = files.buffers.load(std::memory_order_acquire); b != nullptr;
       b = b->next.load(std::memory_order_acquire))
    if (b->committed.load() - b->flushed.load(std::memory_order_acquire) > more_than) return true;
  return false;
}

// Under writer_mutex: which writer slots run.
bool g_slot_running[kMaxBackgroundWriters] = {};
// Each writer's text of the records it formats.
char g_writer_text[kMaxBackgroundWriters][kTextBufferBytes];

// A writer's loop; returns when told to stop or when idle.
void writer_loop(LogFiles& files, int slot) noexcept {
  int idle = 0;
  bool busy = false;
  std::unique_lock<std::mutex> lock(files.writer_mutex);
  while (!files.writer_stop) {
    // A buffer filled again while the last round wrote: no wait.
    if (!busy) files.writer_wake.wait_for(lock, std::chrono::milliseconds(kFlushIntervalMs));
    if (files.writer_stop) break;
    lock.unlock();
    const bool pending = anything_pending(files);
    // A round that found every buffer with work taken by another writer (or
    // its owner) waits like an idle one: the writers do not spin on the
    // buffers' counters, which their owners write at every call.
    const bool wrote = pending && drain_all(files, Wait::Block, g_writer_text[slot]);
    busy = wrote && anything_pending(files, kThreadBufferBytes / 4);
    lock.lock();
    idle = pending ? 0 : idle + 1;
    if (idle >= kWriterIdleRounds) {
      if (files.writers_running > 1) break;
      // The last writer: a call that finds the writers started does not
      // start them again, so it is told they have ended before the last
      // look for work; either the call starts new ones or this one sees its
      // block.
      files.writer_started.store(false);
      if (!anything_pending(files)) break;
      files.writer_started.store(true);
      idle = 0;
    }
  }
  g_slot_running[slot] = false;
  if (--files.writers_running == 0) files.writer_started.store(false);
  files.writers_running_hint.store(files.writers_running, std::memory_order_relaxed);
}

#if defined(_WIN32)
// On Windows a writer holds a reference to the library while it runs and
// gives it back as it ends (FreeLibraryAndExitThread), so the library is
// never unmapped under it: the host's FreeLibrary takes effect once the
// writers have ended, and the unloading never has to wait for them.
DWORD WINAPI writer_thread(LPVOID slot) {
  writer_loop(log_files(), static_cast<int>(reinterpret_cast<std::intptr_t>(slot)));
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&writer_thread), &self);
  FreeLibraryAndExitThread(self, 0);
  return 0;
}

bool start_writer_thread(LogFiles&, int k) noexcept {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&writer_thread), &self))
    return false;
  const HANDLE h =
      CreateThread(nullptr, 0, writer_thread,
                   reinterpret_cast<LPVOID>(static_cast<std::intptr_t>(k)), 0, nullptr);
  if (h == nullptr) {
    FreeLibrary(self);
    return false;
  }
  CloseHandle(h);
  return true;
}
#else
// POSIX threads, not std::thread: starting one makes no allocation through
// operator new, so a writer started while a host is calling costs the calls
// no heap allocation.
pthread_t g_writers[kMaxBackgroundWriters];
bool g_joinable[kMaxBackgroundWriters] = {};

void* writer_thread(void* slot) {
  writer_loop(log_files(), static_cast<int>(reinterpret_cast<std::intptr_t>(slot)));
  return nullptr;
}

void join_writer(int k) noexcept {
  if (!g_joinable[k]) return;
  pthread_join(g_writers[k], nullptr);
  g_joinable[k] = false;
}

bool start_writer_thread(LogFiles&, int k) noexcept {
  join_writer(k);  // one that ended when idle
  if (pthread_create(&g_writers[k], nullptr, writer_thread,
                     reinterpret_cast<void*>(static_cast<std::intptr_t>(k))) != 0)
    return false;
  g_joinable[k] = true;
  return true;
}
#endif

// At the normal end of the process and when the library is unloaded: the
// writers are stopped and every finished call is written. Calls made after
// this write their own lines when they end.
void shut_down_logs() noexcept {
  LogFiles& files = log_files();
  files.shut_down.store(true, std::memory_order_release);
#if defined(_WIN32)
  drain_all_now(files, Wait::Never);
#else
  try {
    if (lock_mutex(files.writer_mutex, Wait::Bounded)) {
      files.writer_stop = true;
      files.writer_mutex.unlock();
    }
    files.writer_wake.notify_all();
    for (int k = 0; k < kMaxBackgroundWriters; ++k) join_writer(k);
  } catch (...) {
  }
  drain_all_now(files, Wait::Bounded);
#endif
}

struct ShutDownAtExit {
  ~ShutDownAtExit() { shut_down_logs(); }
};
const ShutDownAtExit shut_down_at_exit;

}  // namespace

namespace {
// Starts a writer in a free slot. Called with writer_mutex held.
void start_one_writer(LogFiles& files) noexcept {
  for (int k = 0; k < writer_cap(); ++k) {
    if (g_slot_running[k]) continue;
    if (start_writer_thread(files, k)) {
      g_slot_running[k] = true;
      ++files.writers_running;
    }
    return;
  }
}
}  // namespace

void ensure_writer(LogFiles& files) noexcept {
  if (files.writer_started.load()) return;
  if (files.shut_down.load(std::memory_order_acquire)) return;
  try {
    const std::lock_guard<std::mutex> lock(files.writer_mutex);
    if (files.writers_running > 0 || files.writer_stop) return;
    start_one_writer(files);
    files.writers_running_hint.store(files.writers_running, std::memory_order_relaxed);
    files.writer_started.store(files.writers_running > 0, std::memory_order_release);
  } catch (...) {
  }
}

void add_writer(LogFiles& files) noexcept {
  if (files.writers_running_hint.load(std::memory_order_relaxed) >= writer_cap()) return;
  try {
    std::unique_lock<std::mutex> lock(files.writer_mutex, std::try_to_lock);
    if (!lock.owns_lock() || files.writers_running == 0 || files.writer_stop ||
        files.writers_running >= writer_cap())
      return;
    start_one_writer(files);
    files.writers_running_hint.store(files.writers_running, std::memory_order_relaxed);
  } catch (...) {
  }
}

void wake_writer(LogFiles& files) noexcept { files.writer_wake.notify_one(); }

}  // namespace tervalin
