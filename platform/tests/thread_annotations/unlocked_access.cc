// Must NOT compile with clang's -Werror=thread-safety: each function breaks one lock rule. The
// test that compiles it proves the annotations reach the analysis (a macro that expanded to
// nothing under clang would let this file through).
#include "marrow/thread_annotations.h"

struct Counter {
  Mutex mutex;
  int value GUARDED_BY(mutex) = 0;

  void Bump() REQUIRES(mutex) { ++value; }
};

#if defined(BREAK_GUARDED_READ)
int ReadWithoutLock(Counter& counter) {
  return counter.value;
}
#elif defined(BREAK_REQUIRES)
void CallWithoutLock(Counter& counter) {
  counter.Bump();
}
#elif defined(BREAK_SHARED_WRITE)
struct Table {
  SharedMutex mutex;
  int size GUARDED_BY(mutex) = 0;
};
void WriteUnderReaderLock(Table& table) {
  ReaderLock lock(table.mutex);
  table.size = 1;
}
#else
// The control: the same type used correctly compiles.
int ReadWithLock(Counter& counter) {
  MutexLock lock(counter.mutex);
  counter.Bump();
  return counter.value;
}
#endif
