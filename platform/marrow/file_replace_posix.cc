// Replacing a file through a temporary file beside it.
#include "marrow/file_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include <glog/logging.h>

#include "marrow/posix_internal.h"
#include "marrow/text_internal.h"

namespace {

std::atomic<BASFileReplacer::FaultHook> g_faultHook{nullptr};

// The errno value the test hook wants this step to fail with, or 0.
int InjectedFault(BASFileReplaceStep step, const std::string& target) {
  const BASFileReplacer::FaultHook hook = g_faultHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(step, target.c_str()) : 0;
}

constexpr char kTemporaryInfix[] = ".tmp-";

// While a large file is written, its dirty pages are handed to the disk every kWritebackStep
// bytes, so that the fsync of Commit waits for the last stretch only instead of the whole file
// (about a second per GiB on a virtual disk). The hand-over does not wait for the disk; a write
// error it meets comes back from fsync.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;
constexpr size_t kSuffixDigits = 12;

// The temporary files of a replacement of the target named `name` are "." + name + ".tmp-" and
// kSuffixDigits hexadecimal digits.
bool IsTemporaryOf(const std::string& candidate, const std::string& name) {
  const std::string prefix = "." + name + kTemporaryInfix;
  if (candidate.size() != prefix.size() + kSuffixDigits ||
      candidate.compare(0, prefix.size(), prefix) != 0)
    return false;
  return candidate.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// Twelve random hexadecimal digits. The name only has to be unlikely to be taken: the exclusive
// create catches the rest, and a taken name is simply drawn again.
std::string RandomSuffix() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdef";
  uint64_t bits = engine();
  std::string suffix;
  for (size_t i = 0; i < kSuffixDigits; ++i, bits >>= 4)
    suffix.push_back(kDigits[bits & 0xF]);
  return suffix;
}

}  // namespace

BASFileReplacer::BASFileReplacer(const std::string& utf8Target, uint32_t mode,
                                 BASFileReplaceFlush flush)
    : target_(utf8Target), flush_(flush) {
  if (const int fault = InjectedFault(BASFileReplaceStep::kOpen, target_)) {
    Fail(BASFileReplaceStep::kOpen, fault, target_);
    return;
  }
  const std::string folder = marrow::FolderOf(target_);
  const std::string name = target_.substr(folder.size());
  if (name.empty()) {
    Fail(BASFileReplaceStep::kOpen, EISDIR, target_);
    return;
  }
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = folder + "." + name + kTemporaryInfix + RandomSuffix();
    // O_EXCL: never an existing file, and never through a link planted under the name.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) {
      Fail(BASFileReplaceStep::kOpen, errno, target_);
      return;
    }
  }
  Fail(BASFileReplaceStep::kOpen, EEXIST, target_);
}

BASFileReplacer::~BASFileReplacer() {
  Discard();
}

bool BASFileReplacer::Write(const void* data, size_t size) {
  if (!status_.ok() || fd_ < 0)
    return false;
  if (const int fault = InjectedFault(BASFileReplaceStep::kWrite, target_))
    return Fail(BASFileReplaceStep::kWrite, fault, temporary_);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Fail(BASFileReplaceStep::kWrite, errno, temporary_);
    if (n == 0)  // no progress and no error: the device takes nothing more
      return Fail(BASFileReplaceStep::kWrite, ENOSPC, temporary_);
    bytes += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  if (flush_ == BASFileReplaceFlush::kToDisk && written_ - handedToDisk_ >= kWritebackStep) {
#if defined(__linux__)
    ::sync_file_range(fd_, static_cast<off_t>(handedToDisk_),
                      static_cast<off_t>(written_ - handedToDisk_), SYNC_FILE_RANGE_WRITE);
#endif
    handedToDisk_ = written_;
  }
  return true;
}

bool BASFileReplacer::Commit() {
  if (!status_.ok() || fd_ < 0)
    return false;
  if (const int fault = InjectedFault(BASFileReplaceStep::kSync, target_))
    return Fail(BASFileReplaceStep::kSync, fault, temporary_);
  if (flush_ == BASFileReplaceFlush::kToDisk && ::fsync(fd_) != 0)
    return Fail(BASFileReplaceStep::kSync, errno, temporary_);
  // Some file systems report a failed write only when the file is closed.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR)
    return Fail(BASFileReplaceStep::kSync, errno, temporary_);
  if (const int fault = InjectedFault(BASFileReplaceStep::kRename, target_))
    return Fail(BASFileReplaceStep::kRename, fault, temporary_);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0)
    return Fail(BASFileReplaceStep::kRename, errno, temporary_);
  temporary_.clear();
  if (flush_ == BASFileReplaceFlush::kNone)
    return true;

  // The rename is only durable once the folder itself is on the disk.
  const std::string folder = marrow::FolderOf(target_);
  marrow::UniqueFd dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid() || ::fsync(dir.Get()) != 0) {
    LOG(WARNING) << "cannot flush the folder of " << target_
                 << " after replacing it: " << marrow::ErrnoText(errno);
  }
  return true;
}

BASFileReplaceStatus BASFileReplacer::ReplaceFile(const std::string& utf8Target,
                                                  std::string_view bytes, uint32_t mode) {
  BASFileReplacer replacer(utf8Target, mode);
  if (replacer.Write(bytes.data(), bytes.size()))
    replacer.Commit();
  return replacer.status();
}

int BASFileReplacer::RemoveLeftovers(const std::string& utf8Target) {
  const std::string folder = marrow::FolderOf(utf8Target);
  const std::string name = utf8Target.substr(folder.size());
  if (name.empty())
    return 0;
  int removed = 0;
  std::error_code failure;
  std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, failure);
  for (; !failure && entries != std::filesystem::directory_iterator(); entries.increment(failure)) {
    const std::string candidate = entries->path().filename().string();
    if (!IsTemporaryOf(candidate, name))
      continue;
    if (::unlink(entries->path().c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      LOG(WARNING) << "cannot remove " << entries->path().string()
                   << ", left behind by an interrupted replacement: " << marrow::ErrnoText(errno);
    }
  }
  return removed;
}

void BASFileReplacer::SetFaultHookForTesting(FaultHook hook) {
  g_faultHook.store(hook, std::memory_order_release);
}

bool BASFileReplacer::Fail(BASFileReplaceStep step, int error, const std::string& file) {
  status_.error = error;
  status_.step = step;
  switch (step) {
    case BASFileReplaceStep::kOpen:
      status_.message = "cannot create a temporary file beside " + file;
      break;
    case BASFileReplaceStep::kWrite:
      status_.message = "cannot write " + file;
      break;
    case BASFileReplaceStep::kSync:
      status_.message = "cannot flush " + file;
      break;
    case BASFileReplaceStep::kRename:
      status_.message = "cannot rename " + file + " to " + target_;
      break;
  }
  status_.message += ": " + marrow::ErrnoText(error);
  Discard();
  return false;
}

void BASFileReplacer::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

BASFileReplacer::PlaceResult BASFileReplacer::PutInPlace(const std::string& utf8Staging,
                                                         const std::string& utf8Target,
                                                         const std::string& utf8Aside) {
  namespace fs = std::filesystem;
  PlaceResult result;
  std::error_code failure;
  bool movedAside = false;
  if (fs::exists(fs::symlink_status(utf8Target, failure))) {
    if (renameat2(AT_FDCWD, utf8Staging.c_str(), AT_FDCWD, utf8Target.c_str(), RENAME_EXCHANGE) ==
        0) {
      result.outcome = PlaceOutcome::kExchanged;
      return result;
    }
    // EINVAL, ENOSYS: no exchange here; the earlier entry aside first.
    fs::rename(utf8Target, utf8Aside, failure);
    if (failure) {
      result.outcome = PlaceOutcome::kAsideFailed;
      result.error = failure;
      return result;
    }
    movedAside = true;
  }
  fs::rename(utf8Staging, utf8Target, failure);
  if (failure) {
    result.outcome = PlaceOutcome::kPlaceFailed;
    result.error = failure;
    if (movedAside) {
      std::error_code ignored;
      fs::rename(utf8Aside, utf8Target, ignored);
    }
    return result;
  }
  result.outcome = PlaceOutcome::kRenamed;
  return result;
}
