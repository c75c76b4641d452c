// The main-thread dispatch queue: how work reaches the user-interface thread.
//
// Any thread hands a closure to the main queue with DispatchAsync; it runs later on the
// user-interface (main) thread, in the order it was queued. Two ways carry it there:
//  - Bound: after DispatchQueueInit(frame) and SetMainQueuePoster(poster), each closure is
//    handed to the poster, which posts the private closure message (kDispatchClosureMessage) to
//    the frame as a custom event carrying the closure pointer. The frame's handler runs the
//    closure and then deletes it.
//  - Unbound (no window or no poster yet, or the poster refused): closures wait in a thread-safe
//    FIFO that the main thread runs with DrainMainQueue. When a window and a poster become
//    available, waiting closures are posted first, in order, so nothing is overtaken.
//
// Ownership: DispatchAsync takes ownership of the heap closure (allocated with new). It is
// deleted exactly once: by whoever runs it after running it, or by DispatchQueueShutdown / at
// process exit when it never ran.
//
// Main thread: the thread that called DispatchQueueInit; before any init, the first thread that
// calls DispatchGetMainQueue, IsCurrentMainThread, GetMainThreadId or DrainMainQueue.
//
// All functions are safe from any thread.
#ifndef PANE_DISPATCH_QUEUE_H_
#define PANE_DISPATCH_QUEUE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "pane/export.h"

class wxWindow;

// The private window message (custom event id) that carries a posted closure to the frame.
inline constexpr int kDispatchClosureMessage = 2024;

class PANE_API DispatchQueue {
 public:
  using Closure = std::function<void()>;
  // Posts `closure` to `window` as the closure message. Returns true when posted: the window now
  // owns the closure (runs it, then deletes it). Returns false when it could not post; the
  // queue keeps the closure. Called while the queue is locked: it must not block and must not
  // call back into DispatchQueue. An exception counts as false.
  using Poster = std::function<bool(wxWindow* window, Closure* closure)>;

  // Binds the main queue to the main frame window and makes the calling thread the main
  // thread. Null unbinds the window (closures then wait for DrainMainQueue).
  static void DispatchQueueInit(wxWindow* mainFrame);
  // The process's one main queue; never null.
  static DispatchQueue* DispatchGetMainQueue();
  // Queues `closure` (heap, taken over) on `queue` and returns at once; it never runs inside
  // this call, even on the main thread. A null closure is ignored; with a null queue the closure
  // is deleted without running.
  static void DispatchAsync(DispatchQueue* queue, Closure* closure);
  // Whether the caller runs on the main thread.
  static bool IsCurrentMainThread();
  // The main thread's id.
  static std::thread::id GetMainThreadId();

  // Installs the window layer's poster (an empty one removes it).
  static void SetMainQueuePoster(Poster poster);
  // On the main thread: runs, in order, the closures that were waiting when it was called
  // (closures queued meanwhile wait for the next call), deleting each after it ran. Returns the
  // number run. If a closure throws, it is deleted, the rest keep waiting and the exception
  // reaches the caller. On any other thread: runs nothing and returns 0.
  static size_t DrainMainQueue();
  // Unbinds the window and the poster and deletes every waiting closure without running it.
  // Returns the number deleted. Closures queued afterwards wait again (and are deleted at exit
  // if nobody drains them).
  static size_t DispatchQueueShutdown();

  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

 private:
  struct State;

  DispatchQueue();
  ~DispatchQueue();
  static DispatchQueue& Main();

  std::unique_ptr<State> state_;
};

#endif  // PANE_DISPATCH_QUEUE_H_
