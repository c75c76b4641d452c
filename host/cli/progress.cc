#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "marrow/utility_sys.h"

namespace ostrevan::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr int kStandardError = 2;

}  // namespace

ProgressBar::ProgressBar(bool enabled)
    : enabled_(enabled && BASUtilitySys::IsTerminal(kStandardError)) {}

ProgressBar::~ProgressBar() {
  Clear();
}

void ProgressBar::Show(const std::string& label, int64_t done, int64_t total) {
  if (!enabled_) {
    return;
  }
  std::string line;
  if (total > 0) {
    done = std::clamp<int64_t>(done, 0, total);
    const int filled = static_cast<int>(done * kBarWidth / total);
    line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
           std::to_string(done * 100 / total) + "% ";
  }
  line += label;
  if (drawn_ && line == lastLine_) {
    return;
  }
  // \r back to the start, the line, then erase what a longer earlier line left behind.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  lastLine_ = line;
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!enabled_ || !drawn_) {
    return;
  }
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
  lastLine_.clear();
}

}  // namespace ostrevan::cli
