// The single-instance lock: a lock file in the user's runtime folder held with flock.
//
// Opening (or creating) the file and locking it are two steps, but only the lock decides who
// runs: flock is atomic, so two copies that start together cannot both get it, and a lock file
// left behind by a copy that died is simply locked again (the kernel dropped the dead copy's
// hold with its descriptors).
#include "marrow/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "marrow/posix_internal.h"
#include "marrow/text_internal.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"

namespace {

bool IsOneFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

BASInstanceLock::~BASInstanceLock() {
  Release();
}

BASInstanceLock::BASInstanceLock(BASInstanceLock&& other) noexcept
    : fd_(other.fd_), outcome_(other.outcome_) {
  other.fd_ = -1;
}

BASInstanceLock& BASInstanceLock::operator=(BASInstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    outcome_ = other.outcome_;
    other.fd_ = -1;
  }
  return *this;
}

void BASInstanceLock::Release() {
  if (fd_ >= 0) {
    // Closing the only descriptor of this open file description drops the flock.
    ::close(fd_);
    fd_ = -1;
  }
}

BASInstanceLock BASUtilitySys::AcquireInstanceLock(const char* name) {
  if (name == nullptr || !IsOneFileName(name))
    return BASInstanceLock(-1, BASInstanceLockOutcome::kUnusable);
  wchar_t* runtime = GetRuntimeDir();
  if (runtime == nullptr)
    return BASInstanceLock(-1, BASInstanceLockOutcome::kUnusable);
  const std::string path = marrow::WideToUtf8(runtime) + name + ".lock";
  BASUtilityString::Free(runtime);

  // O_NOFOLLOW: a symbolic link planted at the path must not make us create or lock a file
  // elsewhere. O_NONBLOCK: a FIFO planted there must not hang the start.
  marrow::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.Valid())
    return BASInstanceLock(-1, BASInstanceLockOutcome::kUnusable);
  struct stat info;
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    return BASInstanceLock(-1, BASInstanceLockOutcome::kUnusable);

  int result;
  do {
    result = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return BASInstanceLock(-1, errno == EWOULDBLOCK ? BASInstanceLockOutcome::kHeldElsewhere
                                                    : BASInstanceLockOutcome::kUnusable);
  }
  return BASInstanceLock(fd.Release(), BASInstanceLockOutcome::kAcquired);
}
