// The task system: ordering of task, package and event functions, lookup by id, concurrency.
#include "marrow/task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marrow/utility_app.h"

namespace {

// Upper bound for each wait on a future or condition, so a broken scheduler fails the test instead
// of hanging it.
constexpr auto kGenerous = std::chrono::seconds(30);

// Gives each object an id from BASUtilityApp::GetTaskId, because the scheduler's FindTask looks
// objects up by the text of that id.
template <typename T>
std::shared_ptr<T> Make() {
  auto object = std::make_shared<T>();
  object->SetTaskId(BASUtilityApp::GetTaskId());
  return object;
}

// A log of what ran, in order, from any thread.
class RunLog {
 public:
  // Task functions run on pool workers, so appends from several threads are serialised by the
  // mutex.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Returns a copy, so callers can inspect the log without holding the lock while workers keep
  // appending.
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // Returns entries.size() when the entry is absent (with 7 entries, a missing one gives 7), which
  // is why callers check the result with ASSERT_LT or EXPECT_LT against the size.
  size_t IndexOf(const std::string& entry) const {
    const auto entries = Entries();
    return static_cast<size_t>(std::find(entries.begin(), entries.end(), entry) - entries.begin());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Holds shared pointers to every object built, so ids and statuses can still be read after the
// scheduler has forgotten the event.
struct Built {
  std::shared_ptr<DhTaskEvent> event;
  std::vector<std::shared_ptr<DhTaskPackage>> packages;
  std::vector<std::shared_ptr<DhTask>> tasks;
};

// An event of `packages` packages with `tasks` tasks each. Task functions log "task P.T" and
// report `status`; package functions log "package P" and report the package's own status; the
// event function logs "event" and the status it was given, reports, then fulfils `done`.
Built BuildEvent(int packages, int tasks, RunLog* log, std::promise<int>* done,
                 int status = kDhTaskStatusDone) {
  Built built;
  built.event = Make<DhTaskEvent>();
  for (int p = 0; p < packages; ++p) {
    auto package = Make<DhTaskPackage>();
    for (int t = 0; t < tasks; ++t) {
      auto task = Make<DhTask>();
      const std::string name = "task " + std::to_string(p) + "." + std::to_string(t);
      // name and status are captured by value, so each lambda keeps its own copy after the loop
      // moves on; log is a pointer that must outlive the event's run.
      task->SetTaskFunc([log, name, status](std::shared_ptr<DhTask> self) {
        log->Add(name);
        DhTask::NotifySchedular(self, status);
      });
      package->AddTask(task);
      built.tasks.push_back(task);
    }
    const std::string name = "package " + std::to_string(p);
    package->SetTaskFunc([log, name](std::shared_ptr<DhTask> self) {
      log->Add(name + " status " + std::to_string(self->status.load()));
      DhTask::NotifySchedular(self, self->status.load());
    });
    built.event->AddPackage(package);
    built.packages.push_back(package);
  }
  // done is fulfilled only after the event has reported, so a test that wakes on it sees the
  // scheduler already told. A promise can be set only once, so each built event must finish
  // exactly once.
  built.event->SetTaskFunc([log, done](std::shared_ptr<DhTask> self) {
    const int own = self->status.load();
    log->Add("event");
    DhTask::NotifySchedular(self, own);
    done->set_value(own);
  });
  return built;
}

class TaskTest : public ::testing::Test {
 protected:
  // Five workers for every TaskTest. Tests that shut the pool down call Activate(5) again, so
  // later tests still find workers.
  void SetUp() override { DhTaskPool::Get()->Activate(5); }
};

TEST_F(TaskTest, TasksThenTheirPackageThenTheEvent) {
  RunLog log;
  std::promise<int> done;
  // Two packages of two tasks each give 4 task entries, 2 package entries and 1 event entry, 7 in
  // all; "status 1" is the done status, as the failure message below says.
  Built built = BuildEvent(2, 2, &log, &done);
  DhTaskSchedular::Get()->PostTaskEvent(built.event);
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(finished.get(), kDhTaskStatusDone);

  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries.back(), "event");
  for (int p = 0; p < 2; ++p) {
    const size_t package = log.IndexOf("package " + std::to_string(p) + " status 1");
    ASSERT_LT(package, entries.size()) << "package " << p << " did not run with status done";
    for (int t = 0; t < 2; ++t) {
      const size_t task = log.IndexOf("task " + std::to_string(p) + "." + std::to_string(t));
      ASSERT_LT(task, entries.size());
      EXPECT_LT(task, package);
    }
  }
  // The event reported its completion: it and everything in it are forgotten.
  auto* scheduler = DhTaskSchedular::Get();
  EXPECT_EQ(scheduler->FindTask(built.event->GetTaskId().c_str()), nullptr);
  for (const auto& task : built.tasks) {
    EXPECT_EQ(scheduler->FindTask(task->GetTaskId().c_str()), nullptr);
    EXPECT_EQ(task->status.load(), kDhTaskStatusDone);
  }
}

// With one task per package, tasks[1] is the only task of package 1. Package 0 therefore logs the
// done status, package 1 logs the failed one, and the event reports failed.
TEST_F(TaskTest, AFailedTaskFailsItsPackageAndEvent) {
  RunLog log;
  std::promise<int> done;
  Built built = BuildEvent(2, 1, &log, &done);
  built.tasks[1]->SetTaskFunc(
      [](std::shared_ptr<DhTask> self) { DhTask::NotifySchedular(self, kDhTaskStatusFailed); });
  DhTaskSchedular::Get()->PostTaskEvent(built.event);
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(finished.get(), kDhTaskStatusFailed);
  EXPECT_LT(log.IndexOf("package 0 status 1"), log.Entries().size());
  EXPECT_LT(log.IndexOf("package 1 status 6"), log.Entries().size());
}

// An exception from a task function must be caught and treated as a failed report for that task;
// otherwise the event would never finish and the wait would time out.
TEST_F(TaskTest, ThrowingTaskCountsAsFailed) {
  RunLog log;
  std::promise<int> done;
  Built built = BuildEvent(1, 2, &log, &done);
  built.tasks[0]->SetTaskFunc(
      [](std::shared_ptr<DhTask>) { throw std::runtime_error("task went wrong"); });
  DhTaskSchedular::Get()->PostTaskEvent(built.event);
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(finished.get(), kDhTaskStatusFailed);
  EXPECT_EQ(built.tasks[0]->status.load(), kDhTaskStatusFailed);
}

TEST_F(TaskTest, ContainersWithoutWorkFinishAtOnce) {
  // No packages at all: the event function runs when posted.
  RunLog log;
  std::promise<int> empty_done;
  // An event with no packages has nothing to wait for, so its function must run as soon as it is
  // posted.
  Built empty = BuildEvent(0, 0, &log, &empty_done);
  DhTaskSchedular::Get()->PostTaskEvent(empty.event);
  ASSERT_EQ(empty_done.get_future().wait_for(kGenerous), std::future_status::ready);

  // A package without tasks, and a package without a function.
  RunLog log2;
  std::promise<int> done;
  // Package 0 has a function but no tasks, and package 1 has a task but no function. The log shows
  // only package 0 and the event, and the event still reports done, so a package without a
  // function finishes silently with its tasks' status.
  Built built = BuildEvent(2, 0, &log2, &done);
  built.packages[1]->SetTaskFunc(nullptr);
  auto task = Make<DhTask>();
  task->SetTaskFunc([](std::shared_ptr<DhTask> self) { DhTask::NotifySchedular(self, 1); });
  built.packages[1]->AddTask(task);
  DhTaskSchedular::Get()->PostTaskEvent(built.event);
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(finished.get(), kDhTaskStatusDone);
  EXPECT_EQ(log2.Entries(), (std::vector<std::string>{"package 0 status 1", "event"}));
}

// Covers lookup before, during and after registration, plus null, empty and "0" ids, which never
// match a registered object.
TEST_F(TaskTest, FindTaskFollowsRegistration) {
  auto* scheduler = DhTaskSchedular::Get();
  RunLog log;
  std::promise<int> done;
  Built built = BuildEvent(1, 2, &log, &done);
  std::vector<std::shared_ptr<DhTask>> all = {built.event, built.packages[0], built.tasks[0],
                                              built.tasks[1]};
  for (const auto& object : all) {
    EXPECT_EQ(scheduler->FindTask(object->GetTaskId().c_str()), nullptr);
  }
  scheduler->RegisterTaskEvent(built.event);
  // Registering the same event twice must neither fail nor need two unregistrations; after the
  // single UnregisterTaskEvent below everything is gone.
  scheduler->RegisterTaskEvent(built.event);  // no further effect
  for (const auto& object : all) {
    EXPECT_EQ(scheduler->FindTask(object->GetTaskId().c_str()), object);
  }
  EXPECT_EQ(scheduler->FindTask(nullptr), nullptr);
  EXPECT_EQ(scheduler->FindTask(""), nullptr);
  EXPECT_EQ(scheduler->FindTask("0"), nullptr);

  // Registered but not posted: a plain registry. A task reported done (as a module does at the
  // end of each command) is still found for the next command, and nothing else runs.
  DhTask::NotifySchedular(built.tasks[0], kDhTaskStatusDone);
  DhTask::NotifySchedular(built.tasks[1], kDhTaskStatusDone);
  EXPECT_EQ(scheduler->FindTask(built.tasks[0]->GetTaskId().c_str()), built.tasks[0]);
  // Shutdown returns only after the queue is drained, so the empty log afterwards proves the done
  // reports queued no package or event function. Activate restores the five workers for later
  // tests.
  DhTaskPool::Get()->Shutdown();  // drains anything that might have been queued
  DhTaskPool::Get()->Activate(5);
  EXPECT_TRUE(log.Entries().empty());

  // Unregistering the event also drops its package and tasks from lookup.
  scheduler->UnregisterTaskEvent(built.event);
  for (const auto& object : all) {
    EXPECT_EQ(scheduler->FindTask(object->GetTaskId().c_str()), nullptr);
  }
  scheduler->UnregisterTaskEvent(built.event);  // unknown now: ignored
}

// RegisterLoneTask wraps a single task in a new event with one package that holds only that task.
// Each container has an id of its own, and the task keeps status kDhTaskStatusNone because nothing
// was posted.
TEST_F(TaskTest, ALoneTaskIsFoundUntilItsEventIsUnregistered) {
  auto* scheduler = DhTaskSchedular::Get();
  auto task = std::make_shared<DhTask>();
  task->SetTaskId(BASUtilityApp::GetTaskId());
  const std::shared_ptr<DhTaskEvent> event = scheduler->RegisterLoneTask(task);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(scheduler->FindTask(task->GetTaskId().c_str()), task);
  EXPECT_EQ(scheduler->FindTask(event->GetTaskId().c_str()), event);
  const auto packages = event->GetPackages();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0]->GetTasks(), std::vector<std::shared_ptr<DhTask>>{task});
  EXPECT_NE(packages[0]->GetTaskId(), task->GetTaskId());
  EXPECT_NE(event->GetTaskId(), packages[0]->GetTaskId());
  EXPECT_EQ(task->status.load(), kDhTaskStatusNone);  // registered, not started

  scheduler->UnregisterTaskEvent(event);
  EXPECT_EQ(scheduler->FindTask(task->GetTaskId().c_str()), nullptr);
  EXPECT_EQ(scheduler->FindTask(event->GetTaskId().c_str()), nullptr);
}

// The first task reports done twice and then failed; only its first final report may count. The
// package function may run only once every task has reported a final status, and then only once.
TEST_F(TaskTest, AFinalStatusReportedTwiceCountsOnce) {
  auto* scheduler = DhTaskSchedular::Get();
  std::atomic<int> package_runs{0};
  std::promise<void> event_done;
  auto event = Make<DhTaskEvent>();
  auto package = Make<DhTaskPackage>();
  auto first = Make<DhTask>();
  auto second = Make<DhTask>();
  first->SetTaskFunc([](std::shared_ptr<DhTask> self) {
    DhTask::NotifySchedular(self, kDhTaskStatusDone);
    DhTask::NotifySchedular(self, kDhTaskStatusDone);
    DhTask::NotifySchedular(self, kDhTaskStatusFailed);
  });
  second->SetTaskFunc([](std::shared_ptr<DhTask>) {});  // reports later, from the test
  package->AddTask(first);
  package->AddTask(second);
  package->SetTaskFunc([&package_runs](std::shared_ptr<DhTask> self) {
    ++package_runs;
    DhTask::NotifySchedular(self, self->status.load());
  });
  event->AddPackage(package);
  event->SetTaskFunc([&event_done](std::shared_ptr<DhTask> self) {
    DhTask::NotifySchedular(self, kDhTaskStatusDone);
    event_done.set_value();
  });
  scheduler->PostTaskEvent(event);
  // Let both task functions run and anything they queued finish.
  DhTaskPool::Get()->Shutdown();
  DhTaskPool::Get()->Activate(5);
  // At this point the first task has finished but the second has not reported, so the package has
  // not run and the event is still registered.
  EXPECT_EQ(package_runs.load(), 0);
  EXPECT_EQ(scheduler->FindTask(event->GetTaskId().c_str()), event);
  // The second task's function returned without reporting, and the test expects it to stay in the
  // running status rather than be treated as finished.
  EXPECT_EQ(second->status.load(), kDhTaskStatusRunning);

  // A running status is not final, so this report must trigger nothing.
  DhTask::NotifySchedular(second, kDhTaskStatusRunning);  // not final: nothing happens
  DhTaskPool::Get()->Shutdown();
  DhTaskPool::Get()->Activate(5);
  EXPECT_EQ(package_runs.load(), 0);

  // This is the last final report, so the package runs once and then the event; the event function
  // fulfils event_done, after which the event is no longer found.
  DhTask::NotifySchedular(second, kDhTaskStatusDone);
  ASSERT_EQ(event_done.get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(package_runs.load(), 1);
  EXPECT_EQ(scheduler->FindTask(event->GetTaskId().c_str()), nullptr);
  // A null task must be ignored, with no crash and no effect.
  DhTask::NotifySchedular(nullptr, kDhTaskStatusDone);  // ignored
}

// Another thread sets status to kDhTaskStatusStop on the object found by id; the task function
// spins until it sees it. The started promise makes sure the lookup happens while the task is
// running and registered.
TEST_F(TaskTest, StopRequestIsVisibleToTheWork) {
  std::promise<int> seen;
  std::promise<void> started;
  auto event = Make<DhTaskEvent>();
  auto package = Make<DhTaskPackage>();
  auto task = Make<DhTask>();
  task->SetTaskFunc([&](std::shared_ptr<DhTask> self) {
    started.set_value();
    while (self->status.load() != kDhTaskStatusStop)
      std::this_thread::yield();
    seen.set_value(self->status.load());
    // Reporting a final status after the stop lets the event finish, so nothing is left waiting
    // when the test ends.
    DhTask::NotifySchedular(self, kDhTaskStatusFailed);
  });
  package->AddTask(task);
  event->AddPackage(package);
  DhTaskSchedular::Get()->PostTaskEvent(event);
  ASSERT_EQ(started.get_future().wait_for(kGenerous), std::future_status::ready);
  auto found = DhTaskSchedular::Get()->FindTask(task->GetTaskId().c_str());
  ASSERT_EQ(found, task);
  // status is atomic, so this store becomes visible to the worker thread spinning on it.
  found->status = kDhTaskStatusStop;
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(result.get(), kDhTaskStatusStop);
}

// Code deep in a task's work sees the stop request of the innermost task its thread works for,
// and of no other thread's task.
TEST(TaskScope, StopRequestOfTheInnermostTaskOnThisThread) {
  // StopRequested must follow the innermost live DhTaskScope on the calling thread: false with no
  // scope, false on another thread, inner scopes shadowing outer ones, the outer task visible
  // again once the inner scope ends, and false for a scope over null.
  auto outer = std::make_shared<DhTask>();
  auto inner = std::make_shared<DhTask>();
  EXPECT_FALSE(DhTaskScope::StopRequested());
  {
    DhTaskScope outerScope(outer);
    EXPECT_FALSE(DhTaskScope::StopRequested());
    outer->status = kDhTaskStatusStop;
    EXPECT_TRUE(DhTaskScope::StopRequested());
    bool seenElsewhere = true;
    std::thread([&] { seenElsewhere = DhTaskScope::StopRequested(); }).join();
    EXPECT_FALSE(seenElsewhere);
    {
      DhTaskScope innerScope(inner);
      EXPECT_FALSE(DhTaskScope::StopRequested());
      inner->status = kDhTaskStatusStop;
      EXPECT_TRUE(DhTaskScope::StopRequested());
      inner->status = kDhTaskStatusRunning;
      EXPECT_FALSE(DhTaskScope::StopRequested());
    }
    EXPECT_TRUE(DhTaskScope::StopRequested());
  }
  EXPECT_FALSE(DhTaskScope::StopRequested());
  DhTaskScope empty(nullptr);
  EXPECT_FALSE(DhTaskScope::StopRequested());
}

// Eight threads each build 150 events. An event is posted when e + t is even, which holds for 75
// of each thread's 150 values of e, so 8 * 75 = 600 events, half the total, must run their event
// function. The others are unregistered at once.
TEST_F(TaskTest, ManyThreadsRegisterFindPostAndUnregister) {
  constexpr int kThreads = 8;
  constexpr int kEventsPerThread = 150;
  auto* scheduler = DhTaskSchedular::Get();
  std::atomic<int> lookup_failures{0};
  std::atomic<int> events_finished{0};
  std::mutex finished_mutex;
  std::condition_variable finished_cv;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int e = 0; e < kEventsPerThread; ++e) {
        auto event = Make<DhTaskEvent>();
        auto package = Make<DhTaskPackage>();
        std::vector<std::shared_ptr<DhTask>> tasks;
        for (int k = 0; k < 2; ++k) {
          auto task = Make<DhTask>();
          task->SetTaskFunc([](std::shared_ptr<DhTask> self) { DhTask::NotifySchedular(self, 1); });
          package->AddTask(task);
          tasks.push_back(task);
        }
        event->AddPackage(package);
        const bool post = (e + t) % 2 == 0;
        if (post) {
          // Captures finished_mutex, finished_cv and events_finished by reference; they stay alive
          // because the test waits for all 600 events before it returns.
          event->SetTaskFunc([&](std::shared_ptr<DhTask> self) {
            DhTask::NotifySchedular(self, 1);
            // The count is raised under the mutex, so the waiting predicate cannot miss a
            // notification between its check and its sleep.
            std::lock_guard<std::mutex> lock(finished_mutex);
            ++events_finished;
            finished_cv.notify_all();
          });
        }
        // Registration must make the package and tasks findable from this thread before it
        // returns, and the lookups right after check exactly that.
        scheduler->RegisterTaskEvent(event);
        // Found from this thread as soon as registration returned.
        for (const auto& task : tasks) {
          if (scheduler->FindTask(task->GetTaskId().c_str()) != task)
            ++lookup_failures;
        }
        if (scheduler->FindTask(package->GetTaskId().c_str()) != package)
          ++lookup_failures;
        if (post) {
          scheduler->PostTaskEvent(event);
        } else {
          // An unregistered event must vanish from lookup at once, with no pool work needed.
          scheduler->UnregisterTaskEvent(event);
          if (scheduler->FindTask(event->GetTaskId().c_str()) != nullptr)
            ++lookup_failures;
        }
      }
    });
  }
  // Meanwhile another thread looks up ids that may or may not exist.
  std::atomic<bool> stop_reader{false};
  // Meanwhile a reader probes the 50 ids just below the newest one, starting at 1 when there are
  // fewer. Any object found must carry the id it was looked up by, even while other threads
  // register and remove objects.
  std::thread reader([&] {
    while (!stop_reader) {
      const uint64_t probe = BASUtilityApp::GetTaskId();
      for (uint64_t id = probe > 50 ? probe - 50 : 1; id < probe; ++id) {
        auto found = scheduler->FindTask(std::to_string(id).c_str());
        if (found != nullptr && found->GetTaskIdValue() != id)
          ++lookup_failures;
      }
    }
  });
  for (auto& thread : threads)
    thread.join();
  {
    std::unique_lock<std::mutex> lock(finished_mutex);
    // wait_for with a predicate returns false on timeout, so a missing event function shows up as
    // a failure here.
    EXPECT_TRUE(finished_cv.wait_for(lock, kGenerous, [&] {
      return events_finished.load() == kThreads * kEventsPerThread / 2;
    }));
  }
  stop_reader = true;
  reader.join();
  EXPECT_EQ(lookup_failures.load(), 0);
}

// Submitted jobs only queue while there are no workers, so the Shutdown below has nothing that can
// run them. Activate only adds workers, never removes them, and Shutdown runs the queue dry before
// returning. The test ends with Activate(5) to leave the pool as TaskTest expects.
TEST(TaskPool, WorkWaitsForWorkersAndShutdownDrainsTheQueue) {
  DhTaskPool* pool = DhTaskPool::Get();
  pool->Shutdown();
  EXPECT_EQ(pool->ThreadCount(), 0);
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i)
    pool->Submit([&ran] { ++ran; });
  pool->Shutdown();  // no workers: nothing can run yet
  EXPECT_EQ(ran.load(), 0);
  pool->Activate(2);
  EXPECT_EQ(pool->ThreadCount(), 2);
  pool->Activate(1);  // never shrinks
  EXPECT_EQ(pool->ThreadCount(), 2);
  pool->Shutdown();
  EXPECT_EQ(ran.load(), 10);
  pool->Submit([] { throw std::runtime_error("work went wrong"); });
  pool->Submit([&ran] { ++ran; });
  pool->Activate(3);
  EXPECT_EQ(pool->ThreadCount(), 3);
  pool->Shutdown();
  EXPECT_EQ(ran.load(), 11);  // a throwing job does not take its worker down with it
  pool->Activate(5);
}

}  // namespace
