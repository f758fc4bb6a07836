#pragma once
// What the sources of the two logs share (not part of the library's
// interface): the process-wide state of the files, the per-thread buffers,
// and the functions one source offers the others.
//
//   log_files.cpp     the two logs: FileTrace, opening, the user log's
//                     restart and lines, the stop
//   thread_buffer.cpp the per-thread buffers of records and their formatting
//   log_writer.cpp    the hand-over of text to the file (combined writes)
//                     and the background writers, the shut-down
//   log_rotation.cpp  a whole-line append under the lock between processes,
//                     and the error log's bound
//   log_file_io.cpp   the operating system's files and locks
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "diagnostics/log_file_io.h"
#include "diagnostics/log_files.h"

namespace tervalin {

// A thread's buffers. The error-log buffer is a ring: bytes are counted from
// the start of the thread's use of it; [flushed, committed) are finished
// calls waiting to be written, [committed, end) the running call's lines.
// The owning thread writes [committed, end) and moves `committed`; whoever
// writes the finished calls out (the owner when its ring is full, a
// background writer, a stop) holds `drain` and moves `flushed`. `drain` is
// held only while one batch is formatted and handed to the file, never
// across a call.
struct ThreadBuffer {
  std::mutex drain;
  // Each counter on a cache line of its own: the owner and the writer of
  // finished calls touch them from different cores.
  alignas(64) std::atomic<std::uint64_t> committed{0};
  alignas(64) std::atomic<std::uint64_t> flushed{0};
  // Set when the owner has woken a background writer for this buffer;
  // cleared when the buffer is written.
  alignas(64) std::atomic<bool> wake_sent{false};
  alignas(64) std::uint64_t end = 0;  // owner only
  // Owner only: the number of the running call's stream (its lines did not
  // fit the ring and go to the file in pieces while it runs), 0 when none.
  std::uint64_t stream = 0;
  bool stream_started = false;  // owner only: a piece of the stream is written
  std::atomic<bool> in_use{true};
  std::atomic<ThreadBuffer*> next{nullptr};
  std::size_t user_len = 0;  // owner only
  char user[kUserBufferBytes];
  char ring[kThreadBufferBytes];
  // The text of the owner's records being written (the owner's own, as the
  // writers format into texts of their own).
  char text[kTextBufferBytes];
};

struct LogFile {
  explicit LogFile(const char* name) noexcept : file_name(name) {}
  const char* file_name;
  // Where the file was first opened: a restart, a move or a reopen uses it
  // even if the working directory has changed since.
  char path[logio::kMaxPath] = {};
  logio::NativeFile fd = logio::kNoFile;
  // The file's size when this process last wrote it (whole lines up to
  // there), under the log's mutex; ~0 before.
  std::uint64_t end_left = ~std::uint64_t{0};
  // Read by every call, written once: on a cache line of their own, apart
  // from what the writes change.
  // Set when the open failed: the log stays off for the rest of the process.
  alignas(64) std::atomic<bool> failed{false};
  // Set once the log has been opened (and its first line written): later
  // calls see it without taking a mutex.
  std::atomic<bool> opened{false};
  alignas(64) char end_of_flags = 0;
};

// One piece of text waiting to be appended to the error log, on the stack
// of the thread that hands it over; that thread waits until `done`.
struct PendingText {
  const char* text = nullptr;
  std::size_t len = 0;
  // The call's stream number when the text is a piece of a call that has
  // not ended (and `last_piece` when the call ends with it), else 0.
  std::uint64_t stream = 0;
  bool first_piece = false;
  bool last_piece = false;
  PendingText* next = nullptr;
  std::atomic<bool> done{false};
};

// How long a writer of finished calls may wait for a lock: as long as it
// takes; about two seconds (a stop, the end of the process: a thread that
// held the lock may have been ended with it held); not at all (the end of a
// process on Windows, whose other threads are gone by then).
enum class Wait { Block, Bounded, Never };

struct LogFiles {
  LogFile user{"usrdbg.cwy"};
  LogFile error{"errdbg.cwy"};

  // Held while the error log is opened or text is appended to it: for one
  // combined write, never across a call. Whoever lets go of it writes the
  // texts queued meanwhile first (release_error_log), so nobody has to wait
  // for it.
  std::mutex error_mutex;
  // The texts waiting for the next combined write, in order.
  std::mutex queue_mutex;
  PendingText* queue_head = nullptr;
  PendingText* queue_tail = nullptr;
  // Under error_mutex: the stream whose piece was the last text written,
  // while that call goes on (0 when none), for the lines that say where a
  // long call's lines go on.
  std::uint64_t open_stream = 0;
  // The streams so far, to number them.
  std::atomic<std::uint64_t> streams{0};

  // Guards the user log: its opening, restart and writes.
  std::mutex user_mutex;
  // Under user_mutex: set by a process stop; the user log is not restarted
  // again, so the stop's message stays in it.
  bool user_sealed = false;

  // Every thread buffer ever made; a buffer of a thread that ended is
  // taken over by a new thread.
  std::mutex registry_mutex;
  std::atomic<ThreadBuffer*> buffers{nullptr};

  // The background writers.
  std::mutex writer_mutex;
  std::condition_variable writer_wake;
  int writers_running = 0;   // under writer_mutex
  bool writer_stop = false;  // under writer_mutex
  // Read by every call's end, seldom written: a cache line of their own.
  alignas(64) std::atomic<bool> writer_started{false};
  // writers_running, read without the mutex, as a hint.
  std::atomic<int> writers_running_hint{0};
  std::atomic<bool> shut_down{false};
  // Each call writes its own block when it ends, as after the shut-down:
  // for a tool that reads the error log as it is written, call by call (the
  // laboratory counts the sub-steps of each call there). Set once, from the
  // environment variable TERVALIN_ERROR_LOG_WRITE_THROUGH (any value but
  // empty or "0"), when the logs are first used.
  bool write_through = false;
  alignas(64) char end_of_flags = 0;
};

// Never destroyed: a host thread may still call in while the process ends.
LogFiles& log_files() noexcept;

// Waits for a mutex as `wait` says; false when it was not taken.
bool lock_mutex(std::mutex& m, Wait wait) noexcept;

// --- log_rotation.cpp
// Opens a log (creating the folder when missing) and, when it opened,
// appends `first_line` (a free-format text). Marks the log failed when it
// cannot be opened. Called with the log's mutex held.
void open_log(LogFile& log, bool truncate, std::string_view first_line) noexcept;
// Appends whole lines to a log under the lock between processes: a torn
// last line left by a failed write or an ended process is cut off first, a
// write that fails part-way is cut back, and for the error log (`bounded`)
// the file's real size decides when it is moved aside. `pieces` texts are
// written in order, as one hold of the lock. Called with the log's mutex
// held.
using TextPiece = logio::TextSpan;
void append_lines(LogFile& log, const TextPiece* pieces, std::size_t count, bool bounded,
                  Wait wait) noexcept;

// --- thread_buffer.cpp
// Formats records from `pos` on, up to `to` or until the text buffer
// (kTextBufferBytes at `out`) is nearly full; returns the position reached
// and sets `len`.
std::uint64_t format_records(const ThreadBuffer& b, std::uint64_t pos, std::uint64_t to, char* out,
                             std::size_t& len) noexcept;

// The calling thread's buffer (made when it first needs one); nullptr when
// there is no memory for it.
ThreadBuffer* this_thread_buffer() noexcept;
// Records of the running call's error-log lines.
void append_line_record(LogFiles& files, ThreadBuffer& b, std::string_view line) noexcept;
// False for more reals than a record holds (the caller formats the line).
bool append_values_record(LogFiles& files, ThreadBuffer& b, bool has_label, std::string_view label,
                          const double* values, std::size_t n) noexcept;
void append_integer_record(LogFiles& files, ThreadBuffer& b, std::int64_t value) noexcept;
// The running call's block is finished.
void end_block(LogFiles& files, ThreadBuffer& b) noexcept;

// --- log_writer.cpp
// Appends text to the error log, combined with the texts other threads hand
// over at the same moment into one write; returns once it is in the file
// (or dropped). With Wait::Never or Bounded nothing is waited for longer.
void hand_over_text(LogFiles& files, PendingText& text, Wait wait) noexcept;
// Gives up error_mutex, held for anything but a combined write (the open of
// the error log): texts queued meanwhile are written, as a combined write's
// holder does before it lets go.
void release_error_log(LogFiles& files) noexcept;
// Queues a text for the next combined write, and waits until it is written.
void enqueue_text(LogFiles& files, PendingText& text) noexcept;
void await_text(LogFiles& files, PendingText& text) noexcept;
// Writes a buffer's finished calls, formatted into `text` (kTextBufferBytes).
// Called with b.drain held, which it gives up before it waits for the file.
void drain_finished(LogFiles& files, ThreadBuffer& b, char* text, Wait wait = Wait::Block) noexcept;
// Writes every buffer's finished calls through `text`; false when it wrote
// none (nothing was pending, or other threads were writing what was).
bool drain_all(LogFiles& files, Wait wait, char* text) noexcept;
// The same from outside the writers (a stop, the shut-down), waiting as
// `wait` says.
void drain_all_now(LogFiles& files, Wait wait) noexcept;
// Makes sure the background writers run; cheap when they do.
void ensure_writer(LogFiles& files) noexcept;
// Wakes a background writer for a buffer that fills.
void wake_writer(LogFiles& files) noexcept;
// Starts one more background writer, if there are fewer than the machine
// allows: the running ones do not keep up.
void add_writer(LogFiles& files) noexcept;

}  // namespace tervalin
