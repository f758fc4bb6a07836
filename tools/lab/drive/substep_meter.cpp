#include "lab/drive/substep_meter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace tervalin::lab {

SubstepMeter::SubstepMeter(std::string path, bool keep_log)
    : path_(std::move(path)), keep_(keep_log) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | (keep_ ? 0 : O_TRUNC), 0644);
  if (fd_ >= 0 && keep_) offset_ = ::lseek(fd_, 0, SEEK_END);
}

SubstepMeter::~SubstepMeter() {
  if (fd_ >= 0) ::close(fd_);
}

long SubstepMeter::drain() {
  if (fd_ < 0) return -1;
  buffer_.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::pread(fd_, chunk, sizeof chunk, static_cast<off_t>(offset_));
    if (n < 0) return -1;
    if (n == 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    offset_ += n;
  }
  long count = 0;
  const std::size_t len = std::strlen(kSubstepLine);
  for (std::size_t at = buffer_.find(kSubstepLine); at != std::string::npos;
       at = buffer_.find(kSubstepLine, at + len))
    ++count;
  if (!keep_ && offset_ > 0) {
    if (::ftruncate(fd_, 0) != 0) return -1;
    offset_ = 0;
  }
  return count;
}

}  // namespace tervalin::lab
