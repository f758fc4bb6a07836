/*
 * Redraws a bar in place on stdout, only when the whole percent changes; clear() forgets the last
 * percent, so the next call draws again.
 */
#include "lab/commands/progress.h"

#include <algorithm>
#include <cstdio>

namespace tervalin::lab {

void ProgressBar::operator()(double f) {
  if (!on_) return;
  const int pct = static_cast<int>(std::clamp(f, 0.0, 1.0) * 100.0);
  if (pct == last_) return;
  last_ = pct;
  const int w = 30, filled = pct * w / 100;
  std::printf("\r  %-28.28s [%s%s] %3d%%", name_.c_str(), std::string(filled, '#').c_str(),
              std::string(w - filled, ' ').c_str(), pct);
  std::fflush(stdout);
}

void ProgressBar::clear() {
  if (on_ && last_ >= 0) {
    // 70 blanks cover the 68 columns of the bar.
    std::printf("\r%*s\r", 70, "");
    std::fflush(stdout);
  }
  last_ = -1;
}

}  // namespace tervalin::lab
