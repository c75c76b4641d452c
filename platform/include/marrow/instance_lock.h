// The per-desktop single-instance lock (see BASUtilitySys::AcquireInstanceLock).
#ifndef MARROW_INSTANCE_LOCK_H_
#define MARROW_INSTANCE_LOCK_H_

#include "marrow/export.h"

// How an attempt to take the lock ended.
enum class BASInstanceLockOutcome {
  kAcquired = 1,       // this object holds the lock
  kHeldElsewhere = 2,  // another holder (another process, or another lock object) has it
  kUnusable = 3,       // no lock could be made: bad name, no runtime folder, a symbolic link or
                       // something other than a regular file at the lock path, an open error
};

// Holds the lock from a successful acquire until Release() or destruction. Move-only. The lock
// file stays in place afterwards (removing it would let two processes lock two different files
// of the same name); only the hold ends. Not thread-safe: one owner at a time.
class MARROW_API BASInstanceLock {
 public:
  // An object that holds nothing (outcome kUnusable).
  BASInstanceLock() = default;
  ~BASInstanceLock();
  BASInstanceLock(BASInstanceLock&& other) noexcept;
  BASInstanceLock& operator=(BASInstanceLock&& other) noexcept;
  BASInstanceLock(const BASInstanceLock&) = delete;
  BASInstanceLock& operator=(const BASInstanceLock&) = delete;

  bool IsHeld() const { return fd_ >= 0; }
  explicit operator bool() const { return IsHeld(); }
  BASInstanceLockOutcome GetOutcome() const { return outcome_; }

  // Ends the hold now; afterwards IsHeld() is false. Idempotent.
  void Release();

 private:
  friend class BASUtilitySys;
  BASInstanceLock(int fd, BASInstanceLockOutcome outcome) : fd_(fd), outcome_(outcome) {}

  int fd_ = -1;  // the locked lock file, or -1
  BASInstanceLockOutcome outcome_ = BASInstanceLockOutcome::kUnusable;
};

#endif  // MARROW_INSTANCE_LOCK_H_
