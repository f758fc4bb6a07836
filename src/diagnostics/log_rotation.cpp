// Appends to the two logs under the lock between processes, keeping every
// file made of whole lines, and the bound of the error log, which holds for
// all processes writing the folder together: the file's real size decides,
// and the one process that holds the lock moves it aside.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "diagnostics/line_format.h"
#include "diagnostics/log_state.h"

namespace tervalin {

namespace {

// Joins a folder and a name into `out`; false when it does not fit.
bool join(char (&out)[logio::kMaxPath], const char* a, const char* b, const char* c = "") noexcept {
  const std::size_t na = std::strlen(a), nb = std::strlen(b), nc = std::strlen(c);
  if (na + nb + nc + 1 > logio::kMaxPath) return false;
  std::memcpy(out, a, na);
  std::memcpy(out + na, b, nb);
  std::memcpy(out + na + nb, c, nc + 1);
  return true;
}

// The text of one free-format line of `text`, with its line end, into `out`.
std::size_t first_line_text(std::string_view text, char* out, std::size_t cap) noexcept {
  FreeFormatLine line;
  line.text(text);
  const std::string_view v = line.view();
  const std::size_t n = std::min(v.size(), cap - 1);
  std::memcpy(out, v.data(), n);
  out[n] = '\n';
  return n + 1;
}

// Cuts a last line without its line end (left by a write that failed
// part-way, or by a process ended in the middle of one) back to the end of
// the line before it. Called with the file locked; `size` is updated.
void cut_torn_line(logio::NativeFile f, std::uint64_t& size) noexcept {
  if (size == 0) return;
  char last = '\n';
  if (logio::read_at(f, size - 1, &last, 1) != 1 || last == '\n') return;
  char chunk[4096];
  std::uint64_t pos = size - 1;
  while (pos > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pos, sizeof chunk));
    pos -= n;
    const std::size_t got = logio::read_at(f, pos, chunk, n);
    if (got != n) return;  // cannot be read: left as it is
    for (std::size_t i = n; i-- > 0;) {
      if (chunk[i] == '\n') {
        if (logio::truncate_file(f, pos + i + 1)) size = pos + i + 1;
        return;
      }
    }
  }
  if (logio::truncate_file(f, 0)) size = 0;
}

// Appends text, or none of it: a write that fails part-way is cut back to
// where it began. False when it failed.
bool append_or_nothing(logio::NativeFile f, const TextPiece* pieces, std::size_t count,
                       std::uint64_t& size) noexcept {
  bool ok = true;
  const std::uint64_t w = logio::append_texts(f, pieces, count, ok);
  if (ok) {
    size += w;
    return true;
  }
  // If the cut fails too, the next append cuts the torn line first.
  logio::truncate_file(f, size);
  return false;
}

// The error log is moved aside as "errdbg.cwy.1", replacing an older one, and
// a fresh one begins with kErrorLogContinuedLine. The fresh file is made
// under a name of its own, locked and given its first line before it takes
// the log's name, so that another process finds it only complete and waits
// for this one's lock. Called with the old file locked; on success `log.fd`
// is the fresh file, locked, and `size` its size. Every path is built in a
// fixed buffer: nothing is allocated.
bool move_error_log_aside(LogFile& log, std::uint64_t& size) noexcept {
  char older[logio::kMaxPath], fresh[logio::kMaxPath];
  // The fresh file's name is this process's own: two processes that each
  // found the log at its bound at once never make their fresh files in one.
  char pid[32] = ".new.";
  const std::to_chars_result r = std::to_chars(pid + 5, pid + sizeof pid - 1, logio::process_id());
  *r.ptr = '\0';
  if (!join(older, log.path, ".1") || !join(fresh, log.path, pid)) return false;
  const logio::NativeFile f = logio::open_append(fresh, true);
  if (f == logio::kNoFile) return false;
  if (!logio::lock_file(f, false)) {
    logio::close_file(f);
    return false;
  }
  char line[256];
  const std::size_t n = first_line_text(kErrorLogContinuedLine, line, sizeof line);
  std::uint64_t fresh_size = 0;
  const TextPiece piece{line, n};
  // The old file is moved first; if the fresh one cannot then take the name,
  // the next writer opens a new file at the log's name.
  if (!append_or_nothing(f, &piece, 1, fresh_size) || !logio::move_file(log.path, older) ||
      !logio::move_file(fresh, log.path)) {
    logio::unlock_file(f);
    logio::close_file(f);
    logio::remove_file(fresh);
    return false;
  }
  logio::unlock_file(log.fd);
  logio::close_file(log.fd);
  log.fd = f;
  size = fresh_size;
  return true;
}

// The pieces of one hold are written in parts of about this size at most,
// cut at line ends, so that the bound is kept within a part: one write for a
// whole buffer's text under the usual bound.
constexpr std::size_t kPartBytes =
    static_cast<std::size_t>(std::min<std::uint64_t>(256 * 1024, kErrorLogBound / 4));

// Takes the lock on the file the log's name names now: a file that another
// process has moved aside since this one opened it is given up for the one
// at the name. Sets `size` to the file's real size. False when no file could
// be locked. The name is looked at for every write: a file that another
// process created at the name while the log was being moved aside is then
// replaced by the fresh log, and lines written on into it would be lost.
bool lock_current_file(LogFile& log, Wait wait, std::uint64_t& size) noexcept {
  for (int k = 0; k < 8; ++k) {
    if (log.fd == logio::kNoFile) {
      log.fd = logio::open_append(log.path, false);
      if (log.fd == logio::kNoFile) return false;
    }
    if (!logio::lock_file(log.fd, wait == Wait::Block)) return false;
    if (logio::file_size(log.fd, size) && logio::is_file_at(log.fd, log.path)) return true;
    logio::unlock_file(log.fd);
    logio::close_file(log.fd);
    log.fd = logio::kNoFile;
  }
  return false;
}

// The length of the first part of [p, p + n): whole lines, about kPartBytes
// (a longer line is a part of its own).
std::size_t part_length(const char* p, std::size_t n) noexcept {
  if (n <= kPartBytes) return n;
  for (std::size_t i = kPartBytes; i-- > 0;)
    if (p[i] == '\n') return i + 1;
  const void* nl = std::memchr(p + kPartBytes, '\n', n - kPartBytes);
  return nl == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
}

// The bytes a part takes in the file: on Windows every line end is two.
std::uint64_t file_bytes(const char* p, std::size_t n) noexcept {
#if defined(_WIN32)
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < n; ++i) lines += p[i] == '\n' ? 1 : 0;
  return n + lines;
#else
  (void)p;
  return n;
#endif
}

}  // namespace

void open_log(LogFile& log, bool truncate, std::string_view first_line) noexcept {
  if (log.path[0] == '\0') {
    char folder[logio::kMaxPath];
    if (!logio::log_folder(folder) || !join(log.path, folder, log.file_name)) {
      log.path[0] = '\0';
      log.failed.store(true, std::memory_order_release);
      return;
    }
    logio::make_folder(folder);
  } else {
    char folder[logio::kMaxPath];
    std::memcpy(folder, log.path, sizeof folder);
    folder[std::strlen(folder) - std::strlen(log.file_name)] = '\0';
    logio::make_folder(folder);
  }
  log.fd = logio::open_append(log.path, truncate);
  if (log.fd == logio::kNoFile) {
    log.failed.store(true, std::memory_order_release);
    return;
  }
  if (first_line.empty()) return;
  char line[256];
  const std::size_t n = first_line_text(first_line, line, sizeof line);
  const TextPiece piece{line, n};
  append_lines(log, &piece, 1, false, Wait::Block);
}

void append_lines(LogFile& log, const TextPiece* pieces, std::size_t count, bool bounded,
                  Wait wait) noexcept {
  if (log.failed.load(std::memory_order_relaxed)) return;
  std::uint64_t size = 0;
  if (!lock_current_file(log, wait, size)) return;
  // Where this process left the file it ended with a line end; only a file
  // that another process wrote since can have a torn last line.
  if (size != log.end_left) cut_torn_line(log.fd, size);
  // The texts go out in parts of whole lines of about kPartBytes, each part
  // one write (or as few as can be); a text longer than a part is cut at
  // line ends.
  constexpr std::size_t kMaxParts = 64;
  TextPiece part[kMaxParts];
  std::size_t k = 0, at = 0;  // the next text, and how much of it is written
  bool ok = true;
  while (ok && k < count) {
    std::size_t n = 0, bytes = 0;
    std::uint64_t in_file = 0;
    while (k < count && n < kMaxParts) {
      const char* p = pieces[k].text + at;
      const std::size_t left = pieces[k].len - at;
      if (left == 0) {
        ++k;
        at = 0;
        continue;
      }
      if (n > 0 && bytes + left > kPartBytes) break;
      const std::size_t len = part_length(p, left);
      part[n++] = {p, len};
      bytes += len;
      in_file += file_bytes(p, len);
      at += len;
      if (at < pieces[k].len) break;  // the rest of a long text is a part of its own
    }
    if (n == 0) break;
    // A log at its bound is moved aside (an empty one takes any part, so that
    // a part longer than the bound is still written). When it cannot be
    // moved, or a write fails (a full disk), the rest is dropped.
    if (bounded && size > 0 && size + in_file > kErrorLogBound)
      ok = move_error_log_aside(log, size);
    if (ok) ok = append_or_nothing(log.fd, part, n, size);
  }
  log.end_left = size;
  logio::unlock_file(log.fd);
}

}  // namespace tervalin
