// The host's task layer over the base library's task system: ids, the event/package shape, the
// finishing functions and the tracker's bookkeeping.
#include "ostrevan/host_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "marrow/auto_release.h"
#include "marrow/task.h"

namespace ostrevan {
namespace {

constexpr int kWorkers = 2;

class HostTasksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AutoRelease::InitPool();
    DhTaskPool::Get()->Activate(kWorkers);
    AutoRelease::StartLocalPool();
  }

  // A tracked task that reports `status` as soon as it runs.
  static std::shared_ptr<DhTask> TaskEndingWith(int status) {
    auto task = MakeTrackedTask(new DhTask, __FILE__, __LINE__);
    task->SetTaskFunc(
        [status](const std::shared_ptr<DhTask>& self) { DhTask::NotifySchedular(self, status); });
    return task;
  }
};

TEST_F(HostTasksTest, EveryRunGetsItsOwnEventId) {
  std::set<std::string> ids;
  for (int run = 0; run < 3; ++run) {
    std::promise<void> finished;
    const std::string id = RunTask(TaskEndingWith(kDhTaskStatusDone), DoCommonPackageFinish,
                                   [&finished](const std::shared_ptr<DhTask>& event) {
                                     DoCommonEventFinish(event);
                                     finished.set_value();
                                   });
    EXPECT_FALSE(id.empty());
    ids.insert(id);
    finished.get_future().wait();
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(HostTasksTest, AnEventHoldsOnePackageWithTheTasksInOrder) {
  const auto first = TaskEndingWith(kDhTaskStatusDone);
  const auto second = TaskEndingWith(kDhTaskStatusDone);
  const auto event = CreateTaskEvent({first, second}, DoCommonPackageFinish, DoCommonEventFinish);
  const auto packages = event->GetPackages();
  ASSERT_EQ(packages.size(), 1u);
  const auto tasks = packages[0]->GetTasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0], first);
  EXPECT_EQ(tasks[1], second);
  // Registered, not posted: the containers are found by their fresh, distinct ids.
  EXPECT_FALSE(packages[0]->GetTaskId().empty());
  EXPECT_NE(packages[0]->GetTaskId(), event->GetTaskId());
  EXPECT_EQ(DhTaskSchedular::Get()->FindTask(event->GetTaskId().c_str()), event);
  EXPECT_EQ(first->status.load(), kDhTaskStatusNone);
  DhTaskSchedular::Get()->UnregisterTaskEvent(event);
}

// The event's finishing function sees the status the tasks ended with, and once it has run and
// the last holder let go, the tracker lists none of the objects any more.
TEST_F(HostTasksTest, FinishedWorkLeavesTheTrackerAsItWas) {
  struct Case {
    int taskStatus;
    int eventStatus;
  };
  for (const Case c :
       {Case{.taskStatus = kDhTaskStatusDone, .eventStatus = kDhTaskStatusDone},
        Case{.taskStatus = kDhTaskStatusFailed, .eventStatus = kDhTaskStatusFailed}}) {
    const size_t before = AutoRelease::PoolObjectCount();
    std::promise<int> seen;
    {
      AutoRelease::LocalPool scope;
      RunTask(TaskEndingWith(c.taskStatus), DoCommonPackageFinish,
              [&seen](const std::shared_ptr<DhTask>& event) {
                const int status = event->status.load();
                DoCommonEventFinish(event);
                seen.set_value(status);
              });
      EXPECT_EQ(seen.get_future().get(), c.eventStatus);
    }
    // The scheduler forgets the event once its completion is reported; the last references may
    // still be dropping on the worker that ran it.
    for (int wait = 0; wait < 10000 && AutoRelease::PoolObjectCount() != before; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(AutoRelease::PoolObjectCount(), before) << "task status " << c.taskStatus;
  }
}

// The host's own work (the update check, the download) runs as a task of its own: an id of its
// own, found by it while the work runs, and once the work is done nothing of it stays in the
// tracker, although the process scope the suite opened (as start-up does) is still open.
TEST_F(HostTasksTest, TrackedWorkHasItsOwnIdAndLeavesNothingBehind) {
  const size_t before = AutoRelease::PoolObjectCount();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> done;
  const std::string eventId = RunTrackedWork(
      [released, &done] {
        released.wait();
        done.set_value();
      },
      __FILE__, __LINE__);
  {
    const std::shared_ptr<DhTask> event = DhTaskSchedular::Get()->FindTask(eventId.c_str());
    ASSERT_NE(event, nullptr);
    const auto packages = std::static_pointer_cast<DhTaskEvent>(event)->GetPackages();
    ASSERT_EQ(packages.size(), 1u);
    const auto tasks = packages[0]->GetTasks();
    ASSERT_EQ(tasks.size(), 1u);
    const std::string taskId = tasks[0]->GetTaskId();
    EXPECT_FALSE(taskId.empty());
    EXPECT_NE(taskId, eventId);
    EXPECT_NE(taskId, packages[0]->GetTaskId());
    EXPECT_EQ(DhTaskSchedular::Get()->FindTask(taskId.c_str()), tasks[0]);
  }
  release.set_value();
  done.get_future().wait();
  for (int wait = 0; wait < 10000 && AutoRelease::PoolObjectCount() != before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(AutoRelease::PoolObjectCount(), before);
  EXPECT_EQ(DhTaskSchedular::Get()->FindTask(eventId.c_str()), nullptr);
}

}  // namespace
}  // namespace ostrevan
