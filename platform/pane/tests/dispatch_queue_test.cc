// The main-thread dispatch queue, headless: the FIFO drained by the main thread, and a poster
// standing in for the window layer's custom event.
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pane/dispatch_queue.h"

namespace {

using Closure = DispatchQueue::Closure;

// Counts live copies, so a test can see that every closure (and the captures it owns) was
// destroyed exactly when expected.
struct LiveCounter {
  explicit LiveCounter(std::atomic<int>* live) : live_(live) { ++*live_; }
  LiveCounter(const LiveCounter& other) : live_(other.live_) { ++*live_; }
  LiveCounter& operator=(const LiveCounter&) = delete;
  ~LiveCounter() { --*live_; }
  std::atomic<int>* live_;
};

// Stands in for the main frame: the poster appends to `events` as the frame's event queue would.
struct FakeFrame {
  std::vector<Closure*> events;
  // Runs and deletes the posted closures in order, as the frame's handler does.
  void HandleEvents() {
    for (Closure* closure : events) {
      (*closure)();
      delete closure;
    }
    events.clear();
  }
  wxWindow* Window() { return reinterpret_cast<wxWindow*>(this); }
};

class DispatchQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DispatchQueue::DispatchQueueShutdown();
    DispatchQueue::DispatchQueueInit(nullptr);  // this thread is the main thread, no window
  }
  void TearDown() override { DispatchQueue::DispatchQueueShutdown(); }

  static void Post(Closure work) {
    DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                                 new Closure(std::move(work)));
  }
};

TEST_F(DispatchQueueTest, ManyThreadsKeepTheirOrderAndRunOnTheMainThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  struct Ran {
    int thread;
    int sequence;
    std::thread::id runner;
  };
  std::vector<Ran> ran;  // only touched by closures, which run on this thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ran] {
      for (int i = 0; i < kPerThread; ++i) {
        Post([t, i, &ran] { ran.push_back({t, i, std::this_thread::get_id()}); });
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_TRUE(ran.empty());  // nothing runs before the drain

  EXPECT_EQ(DispatchQueue::DrainMainQueue(), static_cast<size_t>(kThreads * kPerThread));
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const Ran& r : ran) {
    EXPECT_EQ(r.sequence, next[r.thread]) << "thread " << r.thread;
    next[r.thread] = r.sequence + 1;
    EXPECT_EQ(r.runner, std::this_thread::get_id());
  }
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 0u);
}

TEST_F(DispatchQueueTest, PostingNeverRunsInline) {
  int runs = 0;
  Post([&runs] { ++runs; });
  EXPECT_EQ(runs, 0);
  // Closures queued while draining wait for the next drain.
  Post([&runs] {
    ++runs;
    Post([&runs] { runs += 10; });
  });
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 2u);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 1u);
  EXPECT_EQ(runs, 12);
}

TEST_F(DispatchQueueTest, ClosuresAreDeletedAfterRunningOrAtShutdown) {
  std::atomic<int> live{0};
  {
    LiveCounter counter(&live);
    for (int i = 0; i < 5; ++i)
      Post([counter] {});
  }
  EXPECT_EQ(live.load(), 5);
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 5u);
  EXPECT_EQ(live.load(), 0);

  int runs = 0;
  {
    LiveCounter counter(&live);
    for (int i = 0; i < 7; ++i)
      Post([counter, &runs] { ++runs; });
  }
  EXPECT_EQ(live.load(), 7);
  EXPECT_EQ(DispatchQueue::DispatchQueueShutdown(), 7u);
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 0u);
}

TEST_F(DispatchQueueTest, NullArguments) {
  std::atomic<int> live{0};
  DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(), nullptr);
  DispatchQueue::DispatchAsync(nullptr, new Closure([counter = LiveCounter(&live)] {}));
  EXPECT_EQ(live.load(), 0);  // taken over and deleted
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 0u);
}

TEST_F(DispatchQueueTest, OnlyTheMainThreadDrains) {
  int runs = 0;
  Post([&runs] { ++runs; });
  size_t drainedElsewhere = 99;
  bool mainElsewhere = true;
  std::thread::id idElsewhere;
  std::thread other([&] {
    drainedElsewhere = DispatchQueue::DrainMainQueue();
    mainElsewhere = DispatchQueue::IsCurrentMainThread();
    idElsewhere = DispatchQueue::GetMainThreadId();
  });
  other.join();
  EXPECT_EQ(drainedElsewhere, 0u);
  EXPECT_FALSE(mainElsewhere);
  EXPECT_EQ(idElsewhere, std::this_thread::get_id());
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(DispatchQueue::IsCurrentMainThread());
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 1u);
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchQueueTest, InitMakesItsCallerTheMainThread) {
  std::thread other([] { DispatchQueue::DispatchQueueInit(nullptr); });
  const std::thread::id otherId = other.get_id();
  other.join();
  EXPECT_EQ(DispatchQueue::GetMainThreadId(), otherId);
  EXPECT_FALSE(DispatchQueue::IsCurrentMainThread());
  DispatchQueue::DispatchQueueInit(nullptr);
  EXPECT_TRUE(DispatchQueue::IsCurrentMainThread());
}

TEST_F(DispatchQueueTest, AThrowingClosureIsDeletedAndTheRestWait) {
  std::atomic<int> live{0};
  int runs = 0;
  Post([counter = LiveCounter(&live)] { throw std::runtime_error("boom"); });
  Post([&runs] { ++runs; });
  EXPECT_THROW(DispatchQueue::DrainMainQueue(), std::runtime_error);
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 1u);
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchQueueTest, BoundQueuePostsWaitingClosuresFirstAndInOrder) {
  FakeFrame frame;
  std::vector<int> order;
  Post([&order] { order.push_back(1); });
  Post([&order] { order.push_back(2); });

  // A window without a poster, or a poster without a window, posts nothing.
  DispatchQueue::DispatchQueueInit(frame.Window());
  Post([&order] { order.push_back(3); });
  EXPECT_TRUE(frame.events.empty());

  DispatchQueue::SetMainQueuePoster([&frame](wxWindow* window, Closure* closure) {
    EXPECT_EQ(window, frame.Window());
    frame.events.push_back(closure);
    return true;
  });
  Post([&order] { order.push_back(4); });
  ASSERT_EQ(frame.events.size(), 4u);
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 0u);  // everything went to the window
  EXPECT_TRUE(order.empty());

  frame.HandleEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DispatchQueueTest, RefusedPostsWaitAndAreNotOvertaken) {
  FakeFrame frame;
  int refusals = 2;
  DispatchQueue::SetMainQueuePoster([&](wxWindow*, Closure* closure) {
    if (refusals > 0) {
      --refusals;
      if (refusals == 0)
        throw std::runtime_error("counts as refused");
      return false;
    }
    frame.events.push_back(closure);
    return true;
  });
  DispatchQueue::DispatchQueueInit(frame.Window());

  std::vector<int> order;
  Post([&order] { order.push_back(1); });  // refused
  Post([&order] { order.push_back(2); });  // 1 is retried first and refused (throws)
  EXPECT_TRUE(frame.events.empty());
  Post([&order] { order.push_back(3); });  // now all three go, in order
  ASSERT_EQ(frame.events.size(), 3u);
  frame.HandleEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(DispatchQueueTest, ManyThreadsPostingThroughThePoster) {
  FakeFrame frame;
  std::mutex eventsMutex;  // the poster runs on the posting threads
  DispatchQueue::SetMainQueuePoster([&](wxWindow*, Closure* closure) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    frame.events.push_back(closure);
    return true;
  });
  DispatchQueue::DispatchQueueInit(frame.Window());

  constexpr int kThreads = 6;
  constexpr int kPerThread = 300;
  std::vector<std::pair<int, int>> ran;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ran] {
      for (int i = 0; i < kPerThread; ++i)
        Post([t, i, &ran] { ran.emplace_back(t, i); });
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  frame.HandleEvents();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, sequence] : ran) {
    EXPECT_EQ(sequence, next[thread]);
    next[thread] = sequence + 1;
  }
}

TEST_F(DispatchQueueTest, ShutdownUnbindsTheWindow) {
  FakeFrame frame;
  DispatchQueue::SetMainQueuePoster([&frame](wxWindow*, Closure* closure) {
    frame.events.push_back(closure);
    return true;
  });
  DispatchQueue::DispatchQueueInit(frame.Window());
  DispatchQueue::DispatchQueueShutdown();

  int runs = 0;
  Post([&runs] { ++runs; });
  EXPECT_TRUE(frame.events.empty());
  EXPECT_EQ(DispatchQueue::DrainMainQueue(), 1u);
  EXPECT_EQ(runs, 1);
}

}  // namespace
