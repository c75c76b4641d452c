// Without DispatchQueueInit, the first thread that asks for the main queue becomes the main
// thread. Its own binary: the main thread of a process is chosen only once.
#include <thread>

#include <gtest/gtest.h>

#include "pane/dispatch_queue.h"

namespace {

TEST(DispatchQueueFirstCaller, FirstAskerIsTheMainThread) {
  std::thread::id workerId;
  bool workerIsMain = false;
  std::thread worker([&] {
    ASSERT_NE(DispatchQueue::DispatchGetMainQueue(), nullptr);
    workerIsMain = DispatchQueue::IsCurrentMainThread();
    workerId = std::this_thread::get_id();
  });
  worker.join();
  EXPECT_TRUE(workerIsMain);
  EXPECT_EQ(DispatchQueue::GetMainThreadId(), workerId);
  EXPECT_FALSE(DispatchQueue::IsCurrentMainThread());
  EXPECT_EQ(DispatchQueue::DispatchGetMainQueue(), DispatchQueue::DispatchGetMainQueue());
}

}  // namespace
