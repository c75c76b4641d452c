/*
 * Holds a progress run's counters in separate atomics, with only the status text behind a mutex.
 * Module threads write through the setters while the dialog's timer reads Snapshot. Each field is
 * loaded on its own, so a snapshot is not one atomic view of all fields. The free functions turn a
 * snapshot into a bar width, a percentage and the final line.
 */
#include "shell/progress_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ostrevan::shell {

void ProgressRun::AddError(int64_t code) {
  if (code == 0) {
    return;
  }
  errorSum_.fetch_add(code);
  failed_.store(true);
}

void ProgressRun::SetText(std::string text) {
  MutexLock lock(textMutex_);
  text_ = std::move(text);
}

void ProgressRun::Reset() {
  value_.store(0);
  total_.store(0);
  errorSum_.store(0);
  failed_.store(false);
  finished_.store(false);
  MutexLock lock(textMutex_);
  text_.clear();
}

ProgressSnapshot ProgressRun::Snapshot() const {
  ProgressSnapshot snapshot;
  snapshot.value = value_.load();
  snapshot.total = total_.load();
  snapshot.errorSum = errorSum_.load();
  snapshot.failed = failed_.load();
  snapshot.finished = finished_.load();
  MutexLock lock(textMutex_);
  snapshot.text = text_;
  return snapshot;
}

int BarFillWidth(int64_t value, int64_t total, int innerWidth) {
  if (total <= 0 || innerWidth <= 0) {
    return 0;
  }
  // Clamping caps the fill: value 150 of total 100 on an 80-pixel bar gives 80.
  const int64_t clamped = std::clamp<int64_t>(value, 0, total);
  // In long double: value × width overflows 64 bits only beyond any real count, but the
  // quotient must not lose the last pixel either.
  const long double fill = static_cast<long double>(clamped) * innerWidth / total;
  return static_cast<int>(std::min<long double>(std::floor(fill), innerWidth));
}

std::string PercentText(int64_t value, int64_t total) {
  if (total <= 0) {
    return std::string();
  }
  const int64_t clamped = std::clamp<int64_t>(value, 0, total);
  // The longest possible text, "100.00%", needs 8 bytes including the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%.2f%%",
                static_cast<double>(static_cast<long double>(clamped) * 100 / total));
  return text;
}

FinalLine FinishedLine(const ProgressSnapshot& run, bool autoClose, const std::string& failedWord,
                       const std::string& finishWord) {
  FinalLine line;
  if (run.failed) {
    line.text = failedWord + "(" + std::to_string(run.errorSum) + ") " + run.text;
    // With total 10 and errorSum 3, the bar shows 7. A negative errorSum such as −5 gives 15,
    // which is clamped to 10. max keeps the upper bound at or above 0, as std::clamp requires.
    line.value = std::clamp<int64_t>(run.total - run.errorSum, 0, std::max<int64_t>(run.total, 0));
    line.autoClose = false;
  } else {
    line.text = finishWord;
    line.value = run.value;
    line.autoClose = autoClose;
  }
  return line;
}

}  // namespace ostrevan::shell
