// Lock annotations that clang's thread-safety analysis checks (-Wthread-safety; the ThreadSanitizer
// and fuzz builds use clang), and the annotated lock types to use them with. Other compilers see
// plain mutexes: the annotations compile to nothing there.
//
//   Mutex mutex;
//   int count GUARDED_BY(mutex) = 0;
//   void Add() EXCLUDES(mutex) { MutexLock lock(mutex); ++count; }
//
// The standard library's own mutexes carry no annotations, so code that wants its locking checked
// uses these types. A condition wait is written as a loop around `CondVar::Wait`, so that the
// condition itself is read where the analysis sees the lock held.
#ifndef MARROW_THREAD_ANNOTATIONS_H_
#define MARROW_THREAD_ANNOTATIONS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define MARROW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MARROW_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) MARROW_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY MARROW_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MARROW_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) MARROW_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) MARROW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) MARROW_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) MARROW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) MARROW_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) MARROW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) MARROW_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) MARROW_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MARROW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) MARROW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) MARROW_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) MARROW_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS MARROW_THREAD_ANNOTATION(no_thread_safety_analysis)

// A non-recursive mutex. Satisfies BasicLockable, so std::condition_variable_any can wait on it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// A reader-writer mutex: `lock` for writers, `lock_shared` for readers.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds `mutex` (exclusively) for its lifetime.
template <typename M>
class SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ExclusiveLock() RELEASE() { mutex_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  M& mutex_;
};

using MutexLock = ExclusiveLock<Mutex>;
using WriterLock = ExclusiveLock<SharedMutex>;

// Holds a SharedMutex shared (as a reader) for its lifetime.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// A condition variable for Mutex. The caller holds the mutex; a wait releases it while blocked
// and holds it again on return, possibly without a notification (spurious wake-up): wait in a
// loop that tests the condition.
class CondVar {
 public:
  void Wait(Mutex& mutex) REQUIRES(mutex) { cv_.wait(mutex); }
  // False when `timeout` passed without a notification.
  template <typename Rep, typename Period>
  bool WaitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout) REQUIRES(mutex) {
    return cv_.wait_for(mutex, timeout) == std::cv_status::no_timeout;
  }
  template <typename Clock, typename Duration>
  bool WaitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mutex) {
    return cv_.wait_until(mutex, deadline) == std::cv_status::no_timeout;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

#endif  // MARROW_THREAD_ANNOTATIONS_H_
