// A one-line progress bar on standard error for the long commands. Drawn only when standard
// error is a terminal; otherwise every call does nothing, so output meant for files and pipes
// stays clean. Not thread-safe: drive it from the thread that receives the answers.
#ifndef OSTREVAN_CLI_PROGRESS_H_
#define OSTREVAN_CLI_PROGRESS_H_

#include <cstdint>
#include <string>

namespace ostrevan::cli {

class ProgressBar {
 public:
  // `enabled` false makes the bar silent (for --json or when asked to be quiet).
  explicit ProgressBar(bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Shows `label` with `done` of `total` steps; a total of 0 shows the label alone. Redraws only
  // when what is shown changes.
  void Show(const std::string& label, int64_t done, int64_t total);
  // Erases the bar's line (before other output, and at the end).
  void Clear();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::string lastLine_;
};

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_PROGRESS_H_
