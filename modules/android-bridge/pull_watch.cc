#include "pull_watch.h"

#include <cstdlib>
#include <system_error>

namespace android_bridge {
namespace {

constexpr std::chrono::milliseconds kDefaultStallLimit{120 * 1000};
constexpr std::chrono::milliseconds kMeasureInterval{1000};
constexpr long kMaxStallSeconds = 24 * 60 * 60;

}  // namespace

std::chrono::milliseconds PullStallLimit() {
  const char* text = std::getenv("OSTREVAN_ADB_STALL_SECONDS");
  if (text == nullptr || *text == '\0')
    return kDefaultStallLimit;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 1 || seconds > kMaxStallSeconds)
    return kDefaultStallLimit;
  return std::chrono::seconds(seconds);
}

std::optional<std::filesystem::path> PullDestination(const std::vector<std::string>& adbArgv) {
  // argv[0..2] are the program, "-s" and the serial; "pull", at least one remote path and the
  // local one follow (options such as -a start with '-').
  if (adbArgv.size() < 6 || adbArgv[3] != "pull")
    return std::nullopt;
  size_t paths = 0;
  for (size_t i = 4; i < adbArgv.size(); ++i) {
    if (adbArgv[i].empty() || adbArgv[i][0] != '-')
      ++paths;
  }
  if (paths < 2 || adbArgv.back().empty() || adbArgv.back()[0] == '-')
    return std::nullopt;
  return std::filesystem::path(adbArgv.back());
}

uint64_t BytesWrittenTo(const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(destination, error);
  if (error)
    return 0;
  if (fs::is_regular_file(status)) {
    const uintmax_t size = fs::file_size(destination, error);
    return error ? 0 : static_cast<uint64_t>(size);
  }
  if (!fs::is_directory(status))
    return 0;
  uint64_t total = 0;
  fs::recursive_directory_iterator it(destination, fs::directory_options::skip_permission_denied,
                                      error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entryError;
    if (it->is_regular_file(entryError) && !it->is_symlink(entryError)) {
      const uintmax_t size = it->file_size(entryError);
      if (!entryError)
        total += static_cast<uint64_t>(size);
    }
  }
  return total;
}

PullWatch::PullWatch(std::filesystem::path destination, std::chrono::milliseconds stallLimit,
                     Clock::time_point start)
    : destination_(std::move(destination)),
      stallLimit_(stallLimit),
      lastBytes_(BytesWrittenTo(destination_)),
      lastProgress_(start),
      lastMeasure_(start) {}

bool PullWatch::Stalled(Clock::time_point now) {
  // A stall is only ever declared on a fresh measurement.
  if (now - lastMeasure_ >= kMeasureInterval || now - lastProgress_ >= stallLimit_) {
    lastMeasure_ = now;
    const uint64_t bytes = BytesWrittenTo(destination_);
    if (bytes != lastBytes_) {
      lastBytes_ = bytes;
      lastProgress_ = now;
    }
  }
  return now - lastProgress_ >= stallLimit_;
}

}  // namespace android_bridge
