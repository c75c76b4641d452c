// The main-thread dispatch queue. The window layer plugs in the poster that turns a closure into
// its custom event; until then (and whenever posting fails) closures wait in a FIFO that the main
// thread drains.
#include "pane/dispatch_queue.h"

#include <atomic>
#include <deque>
#include <utility>

#include "marrow/thread_annotations.h"

struct DispatchQueue::State {
  // Set once (first caller) or by DispatchQueueInit; read without the lock.
  std::atomic<std::thread::id> mainThread{};

  Mutex mutex;
  wxWindow* window GUARDED_BY(mutex) = nullptr;
  Poster poster GUARDED_BY(mutex);
  // Closures not handed to the window yet, oldest first; owned.
  std::deque<Closure*> waiting GUARDED_BY(mutex);

  // The main thread, making the caller it when none is known yet.
  std::thread::id MainThread() {
    std::thread::id known = mainThread.load();
    if (known != std::thread::id())
      return known;
    const std::thread::id self = std::this_thread::get_id();
    return mainThread.compare_exchange_strong(known, self) ? self : known;
  }

  // Hands waiting closures to the poster, oldest first, until one is refused. `mutex` is held,
  // so no closure queued later can overtake one that waits.
  void PostWaiting() REQUIRES(mutex) {
    while (window != nullptr && poster && !waiting.empty()) {
      bool posted = false;
      try {
        posted = poster(window, waiting.front());
      } catch (...) {
        posted = false;
      }
      if (!posted)
        return;
      waiting.pop_front();
    }
  }
};

DispatchQueue::DispatchQueue() : state_(std::make_unique<State>()) {}

DispatchQueue::~DispatchQueue() {
  // Process exit: closures that never ran are deleted, not leaked.
  MutexLock lock(state_->mutex);
  for (Closure* closure : state_->waiting)
    delete closure;
}

DispatchQueue& DispatchQueue::Main() {
  static DispatchQueue queue;
  return queue;
}

void DispatchQueue::DispatchQueueInit(wxWindow* mainFrame) {
  State& state = *Main().state_;
  state.mainThread.store(std::this_thread::get_id());
  MutexLock lock(state.mutex);
  state.window = mainFrame;
  state.PostWaiting();
}

DispatchQueue* DispatchQueue::DispatchGetMainQueue() {
  DispatchQueue& queue = Main();
  queue.state_->MainThread();
  return &queue;
}

void DispatchQueue::DispatchAsync(DispatchQueue* queue, Closure* closure) {
  if (closure == nullptr)
    return;
  if (queue == nullptr) {
    delete closure;
    return;
  }
  State& state = *queue->state_;
  MutexLock lock(state.mutex);
  state.waiting.push_back(closure);
  state.PostWaiting();
}

bool DispatchQueue::IsCurrentMainThread() {
  return Main().state_->MainThread() == std::this_thread::get_id();
}

std::thread::id DispatchQueue::GetMainThreadId() {
  return Main().state_->MainThread();
}

void DispatchQueue::SetMainQueuePoster(Poster poster) {
  State& state = *Main().state_;
  MutexLock lock(state.mutex);
  state.poster = std::move(poster);
  state.PostWaiting();
}

size_t DispatchQueue::DrainMainQueue() {
  if (!IsCurrentMainThread())
    return 0;
  State& state = *Main().state_;
  size_t due;
  {
    MutexLock lock(state.mutex);
    due = state.waiting.size();
  }
  size_t ran = 0;
  while (ran < due) {
    std::unique_ptr<Closure> closure;
    {
      MutexLock lock(state.mutex);
      if (state.waiting.empty())
        break;  // handed to the window meanwhile
      closure.reset(state.waiting.front());
      state.waiting.pop_front();
    }
    // Runs outside the lock: a closure may queue further closures.
    (*closure)();
    ++ran;
  }
  return ran;
}

size_t DispatchQueue::DispatchQueueShutdown() {
  State& state = *Main().state_;
  std::deque<Closure*> dropped;
  Poster oldPoster;
  {
    MutexLock lock(state.mutex);
    state.window = nullptr;
    oldPoster = std::move(state.poster);
    state.poster = nullptr;
    dropped.swap(state.waiting);
  }
  // Deleted outside the lock: a closure's captures may run arbitrary destructors.
  for (Closure* closure : dropped)
    delete closure;
  return dropped.size();
}
