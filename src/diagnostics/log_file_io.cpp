#include "diagnostics/log_file_io.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tervalin::logio {

namespace {
// Appends `name` to `out` at `at`; false when it does not fit.
bool put(char (&out)[kMaxPath], std::size_t& at, const char* name) noexcept {
  const std::size_t n = std::strlen(name);
  if (at + n + 1 > kMaxPath) return false;
  std::memcpy(out + at, name, n + 1);
  at += n;
  return true;
}

// How often a lock is tried when it may not be waited for: about two seconds
// (a process that holds it writes a few hundred kilobytes at most).
constexpr int kLockTries = 2000;
}  // namespace

#if defined(_WIN32)

const NativeFile kNoFile = INVALID_HANDLE_VALUE;

bool log_folder(char (&out)[kMaxPath]) noexcept {
  std::size_t at = 0;
  return put(out, at, "F:\\PlaxisUdsmOutput\\");
}

namespace {
// The path as UTF-16 (the paths here are ASCII or the working folder's).
bool wide(const char* path, wchar_t (&out)[kMaxPath]) noexcept {
  return MultiByteToWideChar(CP_ACP, 0, path, -1, out, static_cast<int>(kMaxPath)) > 0;
}
}  // namespace

void make_folder(const char* folder) noexcept {
  wchar_t w[kMaxPath];
  if (wide(folder, w)) CreateDirectoryW(w, nullptr);
}

NativeFile open_append(const char* path, bool truncate) noexcept {
  wchar_t w[kMaxPath];
  if (!wide(path, w)) return kNoFile;
  // Shared for deleting too: another process may move the file aside while
  // this one holds it open.
  const HANDLE h = CreateFileW(
      w, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return kNoFile;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return kNoFile;
  }
  return h;
}

void close_file(NativeFile f) noexcept {
  if (f != kNoFile) CloseHandle(f);
}

namespace {
// The lock is on one byte far beyond any end the file reaches, so that it
// never keeps a reader from the text.
OVERLAPPED lock_range() noexcept {
  OVERLAPPED o{};
  o.Offset = 0;
  o.OffsetHigh = 0x7FFFFFFF;
  return o;
}
}  // namespace

bool lock_file(NativeFile f, bool wait) noexcept {
  OVERLAPPED o = lock_range();
  if (wait) return LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o) != 0;
  for (int k = 0; k < kLockTries; ++k) {
    o = lock_range();
    if (LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o) != 0)
      return true;
    Sleep(1);
  }
  return false;
}

void unlock_file(NativeFile f) noexcept {
  OVERLAPPED o = lock_range();
  UnlockFileEx(f, 0, 1, 0, &o);
}

bool file_size(NativeFile f, std::uint64_t& size) noexcept {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(f, &s) || s.QuadPart < 0) return false;
  size = static_cast<std::uint64_t>(s.QuadPart);
  return true;
}

bool is_file_at(NativeFile f, const char* path) noexcept {
  wchar_t w[kMaxPath];
  if (!wide(path, w)) return false;
  const HANDLE h = CreateFileW(w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileInformationByHandle(f, &a) && GetFileInformationByHandle(h, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(h);
  return same;
}

bool truncate_file(NativeFile f, std::uint64_t size) noexcept {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f);
}

std::size_t read_at(NativeFile f, std::uint64_t offset, char* out, std::size_t n) noexcept {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(f, out, static_cast<DWORD>(n), &got, &o)) return 0;
  return got;
}

namespace {
bool write_at_end(HANDLE f, const char* p, DWORD n) noexcept {
  while (n > 0) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(f, zero, nullptr, FILE_END)) return false;
    DWORD w = 0;
    if (!WriteFile(f, p, n, &w, nullptr) || w == 0) return false;
    p += w;
    n -= w;
  }
  return true;
}
}  // namespace

std::uint64_t append_texts(NativeFile f, const TextSpan* spans, std::size_t count,
                           bool& ok) noexcept {
  // Line ends become CR LF, a chunk at a time through a buffer on the stack.
  char chunk[16384];
  std::uint64_t written = 0;
  ok = true;
  std::size_t k = 0, i = 0;
  while (k < count) {
    DWORD len = 0;
    while (k < count && len + 2 <= sizeof chunk) {
      if (i == spans[k].len) {
        ++k;
        i = 0;
        continue;
      }
      const char c = spans[k].text[i++];
      if (c == '\n') chunk[len++] = '\r';
      chunk[len++] = c;
    }
    if (len == 0) break;
    if (!write_at_end(f, chunk, len)) {
      ok = false;
      return written;
    }
    written += len;
  }
  return written;
}

bool move_file(const char* from, const char* to) noexcept {
  wchar_t a[kMaxPath], b[kMaxPath];
  return wide(from, a) && wide(to, b) && MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file(const char* path) noexcept {
  wchar_t w[kMaxPath];
  if (wide(path, w)) DeleteFileW(w);
}

void pause_briefly() noexcept { Sleep(1); }

std::uint32_t process_id() noexcept { return GetCurrentProcessId(); }

#else

const NativeFile kNoFile = -1;

bool log_folder(char (&out)[kMaxPath]) noexcept {
  // Resolved once, when the log is first opened: later restarts and moves
  // use the same folder even if the working directory changes.
  if (::getcwd(out, kMaxPath - 64) == nullptr) return false;
  std::size_t at = std::strlen(out);
  if (at == 0 || out[at - 1] != '/') {
    if (!put(out, at, "/")) return false;
  }
  return put(out, at, "PlaxisUdsmOutput/");
}

void make_folder(const char* folder) noexcept { ::mkdir(folder, 0755); }

// O_NONBLOCK: opening a FIFO without a reader fails at once instead of
// waiting for one (and one with a reader is refused below); it is cleared
// again for the writes to the regular file.
NativeFile open_append(const char* path, bool truncate) noexcept {
  int fd;
  do {
    fd = ::open(path,
                O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void close_file(NativeFile f) noexcept {
  if (f >= 0) ::close(f);
}

// flock: held by the open file, so it also keeps apart two opens of the
// file in one process (two copies of the library), and is given up when the
// process ends, however it ends.
bool lock_file(NativeFile f, bool wait) noexcept {
  if (wait) {
    for (;;) {
      if (::flock(f, LOCK_EX) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  for (int k = 0; k < kLockTries; ++k) {
    if (::flock(f, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    pause_briefly();
  }
  return false;
}

void unlock_file(NativeFile f) noexcept { ::flock(f, LOCK_UN); }

bool file_size(NativeFile f, std::uint64_t& size) noexcept {
  struct stat st;
  if (::fstat(f, &st) != 0 || st.st_size < 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool is_file_at(NativeFile f, const char* path) noexcept {
  struct stat a, b;
  return ::fstat(f, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool truncate_file(NativeFile f, std::uint64_t size) noexcept {
  for (;;) {
    if (::ftruncate(f, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::size_t read_at(NativeFile f, std::uint64_t offset, char* out, std::size_t n) noexcept {
  for (;;) {
    const ssize_t r = ::pread(f, out, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return 0;
  }
}

std::uint64_t append_texts(NativeFile f, const TextSpan* spans, std::size_t count,
                           bool& ok) noexcept {
  constexpr std::size_t kMaxSpans = 64;
  iovec io[kMaxSpans];
  std::uint64_t written = 0;
  ok = true;
  std::size_t k = 0, skip = 0;  // the first span not fully written, and its bytes written
  for (;;) {
    while (k < count && spans[k].len == skip) {
      ++k;
      skip = 0;
    }
    if (k == count) break;
    std::size_t n = 0;
    for (std::size_t j = k; j < count && n < kMaxSpans; ++j, ++n) {
      const std::size_t from = j == k ? skip : 0;
      io[n].iov_base = const_cast<char*>(spans[j].text + from);
      io[n].iov_len = spans[j].len - from;
    }
    const ssize_t w = ::writev(f, io, static_cast<int>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      return written;
    }
    written += static_cast<std::uint64_t>(w);
    std::size_t left = static_cast<std::size_t>(w);
    while (k < count && left >= spans[k].len - skip) {
      left -= spans[k].len - skip;
      ++k;
      skip = 0;
    }
    skip += left;
  }
  return written;
}

bool move_file(const char* from, const char* to) noexcept { return std::rename(from, to) == 0; }

void remove_file(const char* path) noexcept { ::unlink(path); }

std::uint32_t process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

void pause_briefly() noexcept {
  const timespec ms{0, 1000000};
  ::nanosleep(&ms, nullptr);
}

#endif

}  // namespace tervalin::logio
