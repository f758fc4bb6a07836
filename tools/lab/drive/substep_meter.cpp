/*
 * Counts marker lines in a growing log file through a thin layer of descriptor calls, one set for
 * Windows and one for POSIX. The constructor fixes the offset where reading starts, and each drain
 * reads from there to the end of the file. When opening fails the descriptor stays negative, and
 * every drain then returns -1.
 */
#include "lab/drive/substep_meter.h"

#include <fcntl.h>

#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace tervalin::lab {

namespace {

#if defined(_WIN32)
// The C runtime's descriptors; binary, so that the offsets are bytes, and
// not inherited by the gnuplot processes the tool starts.
int open_log(const std::string& path, bool truncate) {
  return ::_open(path.c_str(),
                 _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC : 0),
                 _S_IREAD | _S_IWRITE);
}
long long end_of(int fd) { return ::_lseeki64(fd, 0, SEEK_END); }
long long read_at(int fd, char* into, std::size_t size, long long offset) {
  // Moves the descriptor's position, unlike pread; no caller relies on that position, since each
  // read passes its own offset.
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return ::_read(fd, into, static_cast<unsigned>(size));
}
bool cut_to(int fd, long long size) { return ::_chsize_s(fd, size) == 0; }
void close_log(int fd) { ::_close(fd); }
#else
int open_log(const std::string& path, bool truncate) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
}
long long end_of(int fd) { return ::lseek(fd, 0, SEEK_END); }
long long read_at(int fd, char* into, std::size_t size, long long offset) {
  return ::pread(fd, into, size, static_cast<off_t>(offset));
}
bool cut_to(int fd, long long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
void close_log(int fd) { ::close(fd); }
#endif

}  // namespace

SubstepMeter::SubstepMeter(std::string path, bool keep_log, bool keep_earlier)
    : path_(std::move(path)), keep_(keep_log) {
  fd_ = open_log(path_, !keep_ && !keep_earlier);
  if (fd_ >= 0 && (keep_ || keep_earlier)) offset_ = end_of(fd_);
  // A failed seek gives -1, which would be no valid offset to read from or cut to.
  if (offset_ < 0) offset_ = 0;
  start_ = offset_;
}

SubstepMeter::~SubstepMeter() {
  if (fd_ >= 0) close_log(fd_);
}

long SubstepMeter::drain() {
  if (fd_ < 0) return -1;
  buffer_.clear();
  char chunk[65536];
  for (;;) {
    const long long n = read_at(fd_, chunk, sizeof chunk, offset_);
    if (n < 0) return -1;
    if (n == 0) break;
    // Chunks are joined before the search, so a marker split across two reads still counts once.
    buffer_.append(chunk, static_cast<std::size_t>(n));
    offset_ += n;
  }
  long count = 0;
  const std::size_t len = std::strlen(kSubstepLine);
  for (std::size_t at = buffer_.find(kSubstepLine); at != std::string::npos;
       at = buffer_.find(kSubstepLine, at + len))
    ++count;
  // With start_ 100 and 40 bytes appended, offset_ reaches 140; the cut returns both file and
  // offset_ to 100.
  if (!keep_ && offset_ > start_) {
    if (!cut_to(fd_, start_)) return -1;
    offset_ = start_;
  }
  return count;
}

}  // namespace tervalin::lab
