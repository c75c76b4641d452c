// Tells a file transfer that has stopped from one that is only slow. adb waits for a phone that
// stops sending in the middle of a pull for as long as the connection stays open, so a pull has
// no fixed time limit (a 5 GiB backup may take many minutes) but ends once its local destination
// has not grown for the stall limit.
#ifndef ANDROID_BRIDGE_PULL_WATCH_H_
#define ANDROID_BRIDGE_PULL_WATCH_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace android_bridge {

// How long a pull may go without its destination growing: OSTREVAN_ADB_STALL_SECONDS when it
// holds a whole number of seconds from 1 to 86400, else two minutes.
std::chrono::milliseconds PullStallLimit();

// The local destination of an adb argv made by BuildAdbArgv ("adb -s SERIAL pull [-a] REMOTE...
// LOCAL"); nullopt for other commands and for a pull without one (adb then writes into the
// working folder, which is not watched).
std::optional<std::filesystem::path> PullDestination(const std::vector<std::string>& adbArgv);

// The bytes a pull has written to `destination` so far: a file's size, or the sizes of the
// regular files below a folder (links not followed); 0 when nothing is there yet.
uint64_t BytesWrittenTo(const std::filesystem::path& destination);

class PullWatch {
 public:
  using Clock = std::chrono::steady_clock;

  PullWatch(std::filesystem::path destination, std::chrono::milliseconds stallLimit,
            Clock::time_point start);

  // Measures the destination (once a second, so a folder of many files costs little, and
  // again before a stall is declared) and answers true once it has not changed for the stall
  // limit. Any change of size counts as progress: adb may replace a file it writes.
  bool Stalled(Clock::time_point now);

  std::chrono::milliseconds stallLimit() const { return stallLimit_; }

 private:
  std::filesystem::path destination_;
  std::chrono::milliseconds stallLimit_;
  uint64_t lastBytes_ = 0;
  Clock::time_point lastProgress_;
  Clock::time_point lastMeasure_;
};

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_PULL_WATCH_H_
