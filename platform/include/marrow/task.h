// The task system: tasks grouped into packages grouped into events, run on a worker pool and
// found by id from any thread.
//
// Lifecycle: build tasks, add them to a package, add packages to an event, register the event
// with the scheduler (from then on every task, package and the event itself can be found by its
// id text), then post it. Posting starts every task's function on the pool. A task is complete
// when NotifySchedular reports a final status (done or failed) for it; a task function must do
// so, at once or later from any thread. When every task of a package is complete, the package's
// own function runs on the pool; when every package is complete, the event's function runs. The
// event is forgotten by the scheduler (no longer found) when its own completion is reported, or
// when it is unregistered. Before a package's or event's function runs, the scheduler sets the
// container's status to failed when any of its members failed, else done (so a finishing
// function can report the container's own status); a package or event without a function is
// complete at once with that status. An event that is registered but never posted is a plain
// registry of tasks: callers that run the work themselves (a front end sending a command with a
// task id) use it so, and unregister it afterwards; final statuses reported for its tasks are
// stored but run no package or event function and do not make it forgotten.
//
// Ownership: shared pointers throughout; the scheduler holds the registered events strongly
// until they are forgotten. All member functions are safe from any thread.
#ifndef MARROW_TASK_H_
#define MARROW_TASK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marrow/export.h"
#include "marrow/thread_annotations.h"

// Status values of a task. Zero is "not started", never a meaningful end state.
enum DhTaskStatus : int {
  kDhTaskStatusNone = 0,
  kDhTaskStatusDone = 1,     // finished successfully
  kDhTaskStatusRunning = 2,  // started, not finished
  kDhTaskStatusStop = 5,     // asked to stop; the task's work checks for it
  kDhTaskStatusFailed = 6,   // finished with a failure
};

class MARROW_API DhTask : public std::enable_shared_from_this<DhTask> {
 public:
  using TaskFunc = std::function<void(std::shared_ptr<DhTask>)>;

  DhTask();
  virtual ~DhTask();
  DhTask(const DhTask&) = delete;
  DhTask& operator=(const DhTask&) = delete;

  void SetTaskId(uint64_t id);
  // The id as decimal text ("" before SetTaskId).
  std::string GetTaskId() const;
  uint64_t GetTaskIdValue() const;

  void SetTaskFunc(TaskFunc func);
  TaskFunc GetTaskFunc() const;

  void SetTaskData(std::shared_ptr<void> data);
  std::shared_ptr<void> GetTaskData() const;

  // The task's status (DhTaskStatus values). Written by the task's work, by NotifySchedular
  // and by whoever asks the task to stop (kDhTaskStatusStop); read by the work to stop early.
  std::atomic<int> status{kDhTaskStatusNone};

  // Reports the task's status to the scheduler: stores it, and for a final status (done or
  // failed) counts the task complete, which may run its package's and event's functions.
  // Reporting a final status twice counts once. Null is ignored.
  static void NotifySchedular(const std::shared_ptr<DhTask>& task, int status);

 private:
  mutable Mutex mutex_;
  uint64_t id_ GUARDED_BY(mutex_) = 0;
  TaskFunc func_ GUARDED_BY(mutex_);
  std::shared_ptr<void> data_ GUARDED_BY(mutex_);
};

// The task whose work runs on this thread while the scope lives. Code the work calls, down to
// another module answering a synchronous request on the same thread, can see the task's stop
// request through StopRequested without being handed the task (a running outside program is then
// ended rather than waited for). Scopes nest; each restores the one before it.
class MARROW_API DhTaskScope {
 public:
  explicit DhTaskScope(std::shared_ptr<DhTask> task);
  ~DhTaskScope();
  DhTaskScope(const DhTaskScope&) = delete;
  DhTaskScope& operator=(const DhTaskScope&) = delete;

  // True when the innermost scope's task on this thread has been asked to stop; false without a
  // scope.
  static bool StopRequested();

 private:
  std::shared_ptr<DhTask> task_;
  DhTaskScope* outer_;
};

class MARROW_API DhTaskPackage : public DhTask {
 public:
  void AddTask(std::shared_ptr<DhTask> task);
  std::vector<std::shared_ptr<DhTask>> GetTasks() const;

 private:
  mutable Mutex tasksMutex_;
  std::vector<std::shared_ptr<DhTask>> tasks_ GUARDED_BY(tasksMutex_);
};

class MARROW_API DhTaskEvent : public DhTask {
 public:
  void AddPackage(std::shared_ptr<DhTaskPackage> package);
  std::vector<std::shared_ptr<DhTaskPackage>> GetPackages() const;

 private:
  mutable Mutex packagesMutex_;
  std::vector<std::shared_ptr<DhTaskPackage>> packages_ GUARDED_BY(packagesMutex_);
};

class MARROW_API DhTaskSchedular {
 public:
  // The process-wide scheduler.
  static DhTaskSchedular* Get();

  // Makes the event, its packages and their tasks findable by id. Registering the same event
  // twice has no further effect.
  void RegisterTaskEvent(const std::shared_ptr<DhTaskEvent>& event);
  // Starts a registered event's tasks on the task pool (registers it first if needed).
  void PostTaskEvent(const std::shared_ptr<DhTaskEvent>& event);
  // Wraps `task` in a package and an event, each with a fresh id, and registers the event, so
  // that FindTask finds the task while its work runs where the command is sent rather than on
  // the pool. Returns the event, for UnregisterTaskEvent.
  std::shared_ptr<DhTaskEvent> RegisterLoneTask(const std::shared_ptr<DhTask>& task);
  // Forgets the event and everything in it.
  void UnregisterTaskEvent(const std::shared_ptr<DhTaskEvent>& event);
  // The task, package or event with this id text; empty when none (or null id).
  std::shared_ptr<DhTask> FindTask(const char* id) const;

  // Called by DhTask::NotifySchedular.
  void OnTaskStatus(const std::shared_ptr<DhTask>& task, int status);

  struct State;

 private:
  DhTaskSchedular();
  ~DhTaskSchedular();
  State* state_;
};

class MARROW_API DhTaskPool {
 public:
  // The process-wide pool.
  static DhTaskPool* Get();
  // Makes sure at least `threads` worker threads run (a larger count adds workers).
  void Activate(int threads);
  // Queues work for a worker. Before Activate, work waits until workers exist.
  void Submit(std::function<void()> work);
  // Number of worker threads running.
  int ThreadCount() const;
  // Lets queued work finish, then stops and joins the workers. For process end and tests;
  // Activate may be called again afterwards.
  void Shutdown();

  struct State;

 private:
  DhTaskPool();
  ~DhTaskPool();
  State* state_;
};

#endif  // MARROW_TASK_H_
