// What the progress dialog shows, apart from drawing it: the run's state that module threads
// feed (value, total, errors, status text, finished) and the pure rules that turn a snapshot of
// it into the bar, the percentage and the final line.
//
// ProgressRun is safe from any thread; the functions are pure.
#ifndef OSTREVAN_SHELL_PROGRESS_MODEL_H_
#define OSTREVAN_SHELL_PROGRESS_MODEL_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "marrow/thread_annotations.h"

namespace ostrevan::shell {

// One run's figures as the timer reads them.
struct ProgressSnapshot {
  int64_t value = 0;
  int64_t total = 0;
  // The error codes added up, shown for information; `failed` decides.
  int64_t errorSum = 0;
  // Set by any non-zero error code, so codes that add up to 0 still end the run as failed.
  bool failed = false;
  bool finished = false;
  std::string text;
};

// The state of one run. Counts are 64-bit: byte counts of a download pass 2 GiB. Only the latest
// status text is kept (a module that reports per item must not grow memory), copied under a lock
// by both the setter and the reader.
class ProgressRun {
 public:
  void SetValue(int64_t value) { value_.store(value); }
  void SetTotal(int64_t total) { total_.store(total); }
  // A zero code changes nothing.
  void AddError(int64_t code);
  void SetText(std::string text);
  void MarkFinished() { finished_.store(true); }
  bool IsFinished() const { return finished_.load(); }

  // Marks the run finished and says whether this call did it: true for exactly one caller per
  // run, which then owns the module's callback (it must be called once, and never after the
  // run finished on its own).
  bool ClaimFinish() { return !finished_.exchange(true); }

  // Everything back to a new run: zeros, no text, not finished, not failed.
  void Reset();

  ProgressSnapshot Snapshot() const;

 private:
  std::atomic<int64_t> value_{0};
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> errorSum_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> finished_{false};
  mutable Mutex textMutex_;
  std::string text_ GUARDED_BY(textMutex_);
};

// The filled width of a bar whose inner width is `innerWidth`: floor(value × inner / total),
// 0 when total is not positive, never below 0 or above the inner width.
int BarFillWidth(int64_t value, int64_t total, int innerWidth);

// value × 100 / total as "%.2f" followed by "%" ("18.50%" for 37 of 200); "" when total is not
// positive. The value is clamped to [0, total] first.
std::string PercentText(int64_t value, int64_t total);

// What the dialog shows once the run has finished.
struct FinalLine {
  std::string text;
  int64_t value = 0;
  bool autoClose = false;
};

// A failed run: `failedWord` + "(" + errorSum + ")" + " " + the status text, the bar at
// total − errorSum (clamped to [0, total]) and no closing by itself. Otherwise `finishWord`,
// the value as it is and `autoClose` as asked. The words are used as they are, never as formats.
FinalLine FinishedLine(const ProgressSnapshot& run, bool autoClose, const std::string& failedWord,
                       const std::string& finishWord);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_PROGRESS_MODEL_H_
