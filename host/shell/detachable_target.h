// A window that other threads reach by pointer, and that goes when its owner thread says so:
// the progress dialog, which module threads feed while the user-interface thread owns it.
//
// The owner attaches the window once it exists and detaches it when it goes or when the program
// starts to end; from then on every use is a no-op. A use runs under the link's lock, so Detach
// waits for the uses running on other threads, and once it returns nobody touches the window.
// Use and Detach are safe from any thread; Peek only on the owner's thread.
#ifndef OSTREVAN_SHELL_DETACHABLE_TARGET_H_
#define OSTREVAN_SHELL_DETACHABLE_TARGET_H_

#include <utility>

#include "marrow/thread_annotations.h"

namespace ostrevan::shell {

template <typename Target>
class DetachableTarget {
 public:
  DetachableTarget() = default;
  DetachableTarget(const DetachableTarget&) = delete;
  DetachableTarget& operator=(const DetachableTarget&) = delete;

  // Makes `target` the one the uses reach; ignored once detached (a program that is ending
  // makes no new window reachable).
  void Attach(Target* target) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!detached_)
      target_ = target;
  }

  // No target from now on, for good. Waits for uses running on other threads; must not be
  // called from inside a use.
  void Detach() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    target_ = nullptr;
    detached_ = true;
  }

  // Runs `work(target)` under the lock and returns true; false, running nothing, when there is
  // no target (not yet, or no longer). `work` must not call Detach or Attach, and must not wait
  // for the owner's thread.
  template <typename Work>
  bool Use(Work&& work) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (target_ == nullptr)
      return false;
    std::forward<Work>(work)(*target_);
    return true;
  }

  // The target, or null. Only on the owner's thread, the one that detaches: nobody else can
  // make the pointer stale while that thread uses it.
  Target* Peek() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return target_;
  }

 private:
  Mutex mutex_;
  Target* target_ GUARDED_BY(mutex_) = nullptr;
  bool detached_ GUARDED_BY(mutex_) = false;
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DETACHABLE_TARGET_H_
