// The per-thread buffers of the error log. A call's lines are kept in its
// thread's ring as records of what they hold, not as text: the formatting of
// the reals, the main cost of the trace, is done when the records are
// written out, by a background writer where it can. A record is a kind byte,
// a byte of flags and count, a 16-bit label length, the label, and the
// values (8 bytes each):
//   kLine    a whole line of text (the label);
//   kValues  a label (flag 0x80: present) and `count` reals, written by
//            format_values_line;
//   kInteger one 64-bit integer.
#include <algorithm>
#include <cstring>
#include <new>

#include "diagnostics/line_format.h"
#include "diagnostics/log_state.h"

namespace tervalin {

namespace {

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
// A whole ring of records fits the text buffer in one go: a record's text
// is at most 2.75 times its size (three reals and no label: 28 bytes give
// up to 77 characters), so the file's lock is never held while formatting.
static_assert(kTextBufferBytes >= (kThreadBufferBytes / 28 + 1) * 77 + kMaxRecordText);

// Writes the running call's lines so far to the file, as a piece of its
// stream; the ring is then empty. `last` when the call ends with it.
void write_piece(LogFiles& files, ThreadBuffer& b, bool last) noexcept {
  try {
    const std::lock_guard<std::mutex> lock(b.drain);
    std::uint64_t pos = b.flushed.load(std::memory_order_relaxed);
    do {
      std::size_t len = 0;
      const std::uint64_t next = format_records(b, pos, b.end, b.text, len);
      PendingText t;
      t.text = b.text;
      t.len = len;
      t.stream = b.stream;
      t.first_piece = !b.stream_started;
      t.last_piece = last && next == b.end;
      b.stream_started = true;
      hand_over_text(files, t, Wait::Block);
      pos = next;
    } while (pos < b.end);
    b.flushed.store(b.end, std::memory_order_release);
    b.committed.store(b.end, std::memory_order_release);
  } catch (...) {
  }
}

// Makes room for n more bytes of the running call. Writes the thread's
// finished calls when the ring is full; when the running call alone fills
// it, the call's lines go to the file in pieces while it runs (a stream).
// No lock is kept when this returns: other threads' blocks may come between
// the pieces, and lines of the log say so where they do.
void make_room(LogFiles& files, ThreadBuffer& b, std::size_t n) noexcept {
  auto used = [&] { return b.end - b.flushed.load(std::memory_order_acquire); };
  if (used() + n <= kThreadBufferBytes) return;
  if (b.stream == 0) {
    // The drain is given up by drain_finished; waited for here while a
    // writer formats this ring (never while it waits for the file).
    if (lock_mutex(b.drain, Wait::Block)) drain_finished(files, b, b.text);
    if (used() + n <= kThreadBufferBytes) return;
    b.stream = files.streams.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  write_piece(files, b, false);
}

}  // namespace

std::uint64_t format_records(const ThreadBuffer& b, std::uint64_t pos, std::uint64_t to, char* out,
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
    if (!text.empty()) std::memcpy(out + len, text.data(), text.size());
    len += text.size();
    out[len++] = '\n';
  }
  return pos;
}

namespace {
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
}  // namespace

void append_line_record(LogFiles& files, ThreadBuffer& b, std::string_view line) noexcept {
  append_record(files, b, kLine, 0, line, nullptr, 0);
}

bool append_values_record(LogFiles& files, ThreadBuffer& b, bool has_label, std::string_view label,
                          const double* values, std::size_t n) noexcept {
  if (n > kMaxValues) return false;
  append_record(files, b, kValues, static_cast<unsigned char>((has_label ? 0x80 : 0) | n), label,
                values, 8 * n);
  return true;
}

void append_integer_record(LogFiles& files, ThreadBuffer& b, std::int64_t value) noexcept {
  append_record(files, b, kInteger, 0, {}, &value, 8);
}

void end_block(LogFiles& files, ThreadBuffer& b) noexcept {
  if (b.stream != 0) {
    write_piece(files, b, true);
    b.stream = 0;
    b.stream_started = false;
    return;
  }
  if (b.committed.load(std::memory_order_relaxed) == b.end) return;
  // Sequentially consistent with the writers' look for work.
  b.committed.store(b.end);
  if (files.write_through || files.shut_down.load(std::memory_order_acquire)) {
    // Written through, or no writer any more: the call writes its own block.
    if (lock_mutex(b.drain, Wait::Block)) drain_finished(files, b, b.text);
    return;
  }
  ensure_writer(files);
  // A quarter full: a background writer is woken to write (and format) it,
  // so that the calling thread seldom has to. Half full: the writers do not
  // keep up, one more is started.
  const std::uint64_t pending = b.end - b.flushed.load(std::memory_order_relaxed);
  if (pending > kThreadBufferBytes / 4 && !b.wake_sent.exchange(true, std::memory_order_relaxed))
    wake_writer(files);
  else if (pending > kThreadBufferBytes / 2)
    add_writer(files);
}

namespace {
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
// stay in it for a background writer (or the next thread to take it, or the
// end of the process): a thread that ends does not wait for a lock (on
// Windows it ends holding the loader's lock, and at the end of a process
// another thread may have been ended holding ours).
struct ThreadSlot {
  ThreadBuffer* buffer = nullptr;
  ~ThreadSlot() {
    if (buffer != nullptr) buffer->in_use.store(false, std::memory_order_release);
  }
};

thread_local ThreadSlot thread_slot;
}  // namespace

ThreadBuffer* this_thread_buffer() noexcept {
  if (thread_slot.buffer == nullptr) thread_slot.buffer = take_buffer();
  return thread_slot.buffer;
}

}  // namespace tervalin
