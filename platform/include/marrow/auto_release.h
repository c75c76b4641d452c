// The object tracker.
//
// Two services. A pool of live objects (AddPoolObject / RemovePoolObject) whose remaining
// entries at shutdown are reported as leaks (PrintLeakObject). And scopes that keep shared
// pointers alive until the scope ends (AddObject puts a strong reference into the innermost
// open scope of the calling thread, or the process scope from StartLocalPool when the thread
// has none), like an autorelease pool. All functions are safe from any thread.
#ifndef MARROW_AUTO_RELEASE_H_
#define MARROW_AUTO_RELEASE_H_

#include <cstddef>
#include <memory>
#include <ostream>

#include "marrow/export.h"

class MARROW_API AutoRelease {
 public:
  // Process bracket: InitPool, StartLocalPool ... EndLocalPool, PrintLeakObject, DestroyPool.
  static void InitPool();
  static void StartLocalPool();
  static void EndLocalPool();
  // Writes one line per object still in the pool (file, line, kind, address) to out, or to the
  // log at WARNING severity when out is null. Returns the number of objects listed.
  static size_t PrintLeakObject(std::ostream* out = nullptr);
  static void DestroyPool();

  // A scope on the calling thread: references added inside are released when it ends.
  class MARROW_API LocalPool {
   public:
    LocalPool();
    ~LocalPool();
    LocalPool(const LocalPool&) = delete;
    LocalPool& operator=(const LocalPool&) = delete;
  };

  // Keeps a reference to the object until the current scope ends.
  static void AddObject(std::shared_ptr<void> object, const char* file, int line);
  // Enters / removes a live object of the leak pool. Removing an unknown object is ignored.
  static void AddPoolObject(const void* object, const char* file, int line, int kind);
  static void RemovePoolObject(const void* object);
  // Number of objects in the leak pool.
  static size_t PoolObjectCount();
};

#endif  // MARROW_AUTO_RELEASE_H_
