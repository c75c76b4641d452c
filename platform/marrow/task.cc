// The task system: task objects, the scheduler's registry and the worker pool.
//
// The scheduler keeps one node per registered object (task, package, event) with its parent
// and the number of children not yet complete. A final status counts a node complete once;
// when a package's or event's last child completes, the scheduler stores the container's own
// status (failed when any child failed, else done) and queues its function on the pool. A
// container without a function completes at once with that status, so an event whose work
// needs no finishing step is still forgotten when its tasks are done. All this only for posted
// events: a registered, unposted event is a plain registry and stays findable until it is
// unregistered (its callers may use a task for several commands).
//
// Functions are never called with the scheduler's lock held: they are collected while it is
// held and handed to the pool after it is released, since they call back into the scheduler.
#include "marrow/task.h"

#include <deque>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glog/logging.h>

#include "marrow/crash_internal.h"
#include "marrow/thread_annotations.h"
#include "marrow/utility_app.h"

namespace {

bool IsFinal(int status) {
  return status == kDhTaskStatusDone || status == kDhTaskStatusFailed;
}

// Runs an object's function, turning an escaping exception into a failed report so that the
// package and event waiting for it still finish.
void RunGuarded(const std::shared_ptr<DhTask>& task, const DhTask::TaskFunc& func) {
  try {
    func(task);
  } catch (const std::exception& e) {
    LOG(ERROR) << "task " << task->GetTaskId() << " threw: " << e.what();
    DhTask::NotifySchedular(task, kDhTaskStatusFailed);
  } catch (...) {
    LOG(ERROR) << "task " << task->GetTaskId() << " threw an unknown exception";
    DhTask::NotifySchedular(task, kDhTaskStatusFailed);
  }
}

}  // namespace

// ---- DhTask and containers

namespace {
thread_local DhTaskScope* t_innermostScope = nullptr;
}  // namespace

DhTaskScope::DhTaskScope(std::shared_ptr<DhTask> task)
    : task_(std::move(task)), outer_(t_innermostScope) {
  t_innermostScope = this;
}

DhTaskScope::~DhTaskScope() {
  t_innermostScope = outer_;
}

bool DhTaskScope::StopRequested() {
  const DhTaskScope* scope = t_innermostScope;
  return scope != nullptr && scope->task_ && scope->task_->status.load() == kDhTaskStatusStop;
}

DhTask::DhTask() = default;
DhTask::~DhTask() = default;

void DhTask::SetTaskId(uint64_t id) {
  MutexLock lock(mutex_);
  id_ = id;
}

std::string DhTask::GetTaskId() const {
  MutexLock lock(mutex_);
  return id_ == 0 ? std::string() : std::to_string(id_);
}

uint64_t DhTask::GetTaskIdValue() const {
  MutexLock lock(mutex_);
  return id_;
}

void DhTask::SetTaskFunc(TaskFunc func) {
  MutexLock lock(mutex_);
  func_ = std::move(func);
}

DhTask::TaskFunc DhTask::GetTaskFunc() const {
  MutexLock lock(mutex_);
  return func_;
}

void DhTask::SetTaskData(std::shared_ptr<void> data) {
  MutexLock lock(mutex_);
  data_ = std::move(data);
}

std::shared_ptr<void> DhTask::GetTaskData() const {
  MutexLock lock(mutex_);
  return data_;
}

void DhTask::NotifySchedular(const std::shared_ptr<DhTask>& task, int status) {
  if (task == nullptr)
    return;
  DhTaskSchedular::Get()->OnTaskStatus(task, status);
}

void DhTaskPackage::AddTask(std::shared_ptr<DhTask> task) {
  if (task == nullptr)
    return;
  MutexLock lock(tasksMutex_);
  tasks_.push_back(std::move(task));
}

std::vector<std::shared_ptr<DhTask>> DhTaskPackage::GetTasks() const {
  MutexLock lock(tasksMutex_);
  return tasks_;
}

void DhTaskEvent::AddPackage(std::shared_ptr<DhTaskPackage> package) {
  if (package == nullptr)
    return;
  MutexLock lock(packagesMutex_);
  packages_.push_back(std::move(package));
}

std::vector<std::shared_ptr<DhTaskPackage>> DhTaskEvent::GetPackages() const {
  MutexLock lock(packagesMutex_);
  return packages_;
}

// ---- Scheduler

struct DhTaskSchedular::State {
  enum class Kind { kTask, kPackage, kEvent };

  struct EventRecord;

  struct Node {
    Kind kind = Kind::kTask;
    std::shared_ptr<DhTask> object;
    DhTask* parent = nullptr;  // package of a task, event of a package; null for the event
    EventRecord* record = nullptr;
    std::string id;          // the text it is found by ("" when it has no id)
    size_t remaining = 0;    // children not yet complete (packages and events)
    bool anyFailed = false;  // a child completed with kDhTaskStatusFailed
    bool finishing = false;  // its own function has been queued (or it completed directly)
    bool complete = false;
  };

  struct EventRecord {
    std::vector<DhTask*> members;  // every node of this event, the event included
    bool posted = false;
  };

  // A function to run on the pool once the lock is released.
  struct Work {
    std::shared_ptr<DhTask> object;
    DhTask::TaskFunc func;
  };

  mutable Mutex mutex;
  std::unordered_map<const DhTask*, Node> nodes GUARDED_BY(mutex);
  std::unordered_map<std::string, std::shared_ptr<DhTask>> byId GUARDED_BY(mutex);
  std::unordered_map<const DhTask*, std::unique_ptr<EventRecord>> events GUARDED_BY(mutex);
  // Objects of forgotten events, released by the caller once the lock is gone (a destructor
  // must not run under our lock).
  std::vector<std::shared_ptr<DhTask>> graveyard GUARDED_BY(mutex);

  // Adds one node; false when the object is already registered (then it keeps its place).
  bool AddNode(EventRecord* record, Kind kind, const std::shared_ptr<DhTask>& object,
               DhTask* parent) REQUIRES(mutex) {
    if (nodes.count(object.get()) != 0)
      return false;
    Node& node = nodes[object.get()];
    node.kind = kind;
    node.object = object;
    node.parent = parent;
    node.record = record;
    node.id = object->GetTaskId();
    if (!node.id.empty())
      byId[node.id] = object;
    record->members.push_back(object.get());
    return true;
  }

  void Forget(EventRecord* record) REQUIRES(mutex) {
    for (DhTask* member : record->members) {
      const auto it = nodes.find(member);
      if (it == nodes.end())
        continue;
      const auto by_id = byId.find(it->second.id);
      if (by_id != byId.end() && by_id->second.get() == member) {
        graveyard.push_back(std::move(by_id->second));
        byId.erase(by_id);
      }
      graveyard.push_back(std::move(it->second.object));
      nodes.erase(it);
    }
    // The record is owned by `events`, keyed by the event object; erase it last.
    for (auto it = events.begin(); it != events.end(); ++it) {
      if (it->second.get() == record) {
        events.erase(it);
        break;
      }
    }
  }

  // All children of a container are complete: store its status and run its function, or
  // complete it now when it has none.
  void Finish(Node& node, std::vector<Work>& work) REQUIRES(mutex) {
    if (node.finishing || node.complete)
      return;
    node.finishing = true;
    const int status = node.anyFailed ? kDhTaskStatusFailed : kDhTaskStatusDone;
    node.object->status.store(status);
    DhTask::TaskFunc func = node.object->GetTaskFunc();
    if (func) {
      work.push_back(Work{node.object, std::move(func)});
    } else {
      Complete(node, status, work);
    }
  }

  // A final status arrived for the node. May forget the whole event (and so the node).
  void Complete(Node& node, int status, std::vector<Work>& work) REQUIRES(mutex) {
    if (node.complete)
      return;
    node.complete = true;
    if (node.kind == Kind::kEvent) {
      Forget(node.record);
      return;
    }
    const auto parent_it = nodes.find(node.parent);
    if (parent_it == nodes.end())
      return;
    Node& parent = parent_it->second;
    if (status == kDhTaskStatusFailed)
      parent.anyFailed = true;
    if (parent.remaining > 0 && --parent.remaining == 0 && node.record->posted) {
      Finish(parent, work);
    }
  }
};

DhTaskSchedular::DhTaskSchedular() : state_(new State) {}

DhTaskSchedular::~DhTaskSchedular() {
  delete state_;
}

DhTaskSchedular* DhTaskSchedular::Get() {
  // Never destroyed: pool threads may still report at process exit.
  static DhTaskSchedular* scheduler = new DhTaskSchedular();
  return scheduler;
}

void DhTaskSchedular::RegisterTaskEvent(const std::shared_ptr<DhTaskEvent>& event) {
  if (event == nullptr)
    return;
  // Snapshot the structure before taking our lock (the containers have their own locks).
  const auto packages = event->GetPackages();
  std::vector<std::vector<std::shared_ptr<DhTask>>> tasks;
  for (const auto& package : packages)
    tasks.push_back(package->GetTasks());

  MutexLock lock(state_->mutex);
  if (state_->events.count(event.get()) != 0)
    return;
  auto record = std::make_unique<State::EventRecord>();
  if (!state_->AddNode(record.get(), State::Kind::kEvent, event, nullptr)) {
    return;  // the event object is already registered as a member of another event
  }
  State::Node* event_node = &state_->nodes[event.get()];
  for (size_t i = 0; i < packages.size(); ++i) {
    if (!state_->AddNode(record.get(), State::Kind::kPackage, packages[i], event.get())) {
      continue;
    }
    ++event_node->remaining;
    State::Node* package_node = &state_->nodes[packages[i].get()];
    for (const auto& task : tasks[i]) {
      if (state_->AddNode(record.get(), State::Kind::kTask, task, packages[i].get())) {
        ++package_node->remaining;
      }
    }
  }
  state_->events[event.get()] = std::move(record);
}

void DhTaskSchedular::PostTaskEvent(const std::shared_ptr<DhTaskEvent>& event) {
  if (event == nullptr)
    return;
  RegisterTaskEvent(event);
  std::vector<State::Work> work;
  std::vector<std::shared_ptr<DhTask>> to_start;
  std::vector<std::shared_ptr<DhTask>> released;
  {
    MutexLock lock(state_->mutex);
    const auto record_it = state_->events.find(event.get());
    if (record_it == state_->events.end() || record_it->second->posted)
      return;
    State::EventRecord* record = record_it->second.get();
    record->posted = true;
    // Tasks in registration order; containers that are already empty finish now.
    const std::vector<DhTask*> members = record->members;
    for (DhTask* member : members) {
      const auto it = state_->nodes.find(member);
      if (it == state_->nodes.end())
        continue;
      State::Node& node = it->second;
      if (node.kind == State::Kind::kTask) {
        if (!node.complete)
          to_start.push_back(node.object);
      } else if (node.remaining == 0) {
        state_->Finish(node, work);
        if (state_->events.count(event.get()) == 0)
          break;  // an empty event: forgotten
      }
    }
    released.swap(state_->graveyard);
  }
  DhTaskPool* pool = DhTaskPool::Get();
  for (auto& task : to_start) {
    pool->Submit([task]() {
      DhTask::TaskFunc func = task->GetTaskFunc();
      int expected = kDhTaskStatusNone;
      task->status.compare_exchange_strong(expected, kDhTaskStatusRunning);
      if (func)
        RunGuarded(task, func);
    });
  }
  for (auto& item : work) {
    pool->Submit([item]() { RunGuarded(item.object, item.func); });
  }
}

std::shared_ptr<DhTaskEvent> DhTaskSchedular::RegisterLoneTask(
    const std::shared_ptr<DhTask>& task) {
  auto package = std::make_shared<DhTaskPackage>();
  package->SetTaskId(BASUtilityApp::GetTaskId());
  package->AddTask(task);
  auto event = std::make_shared<DhTaskEvent>();
  event->SetTaskId(BASUtilityApp::GetTaskId());
  event->AddPackage(package);
  RegisterTaskEvent(event);
  return event;
}

void DhTaskSchedular::UnregisterTaskEvent(const std::shared_ptr<DhTaskEvent>& event) {
  if (event == nullptr)
    return;
  std::vector<std::shared_ptr<DhTask>> released;  // destroyed after the lock is released
  MutexLock lock(state_->mutex);
  const auto it = state_->events.find(event.get());
  if (it == state_->events.end())
    return;
  state_->Forget(it->second.get());
  released.swap(state_->graveyard);
}

std::shared_ptr<DhTask> DhTaskSchedular::FindTask(const char* id) const {
  if (id == nullptr || id[0] == '\0')
    return nullptr;
  MutexLock lock(state_->mutex);
  const auto it = state_->byId.find(id);
  return it != state_->byId.end() ? it->second : nullptr;
}

void DhTaskSchedular::OnTaskStatus(const std::shared_ptr<DhTask>& task, int status) {
  if (task == nullptr)
    return;
  task->status.store(status);
  if (!IsFinal(status))
    return;
  std::vector<State::Work> work;
  std::vector<std::shared_ptr<DhTask>> released;
  {
    MutexLock lock(state_->mutex);
    const auto it = state_->nodes.find(task.get());
    if (it == state_->nodes.end())
      return;  // not registered, or already forgotten
    state_->Complete(it->second, status, work);
    released.swap(state_->graveyard);
  }
  DhTaskPool* pool = DhTaskPool::Get();
  for (auto& item : work) {
    pool->Submit([item]() { RunGuarded(item.object, item.func); });
  }
}

// ---- Pool

struct DhTaskPool::State {
  mutable Mutex mutex;
  CondVar wake;
  std::deque<std::function<void()>> queue GUARDED_BY(mutex);
  std::vector<std::thread> workers GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;

  void WorkerLoop() {
    marrow::EnsureAlternateSignalStack();  // tasks' stack overflows still reach the crash filter
    for (;;) {
      std::function<void()> work;
      {
        MutexLock lock(mutex);
        while (!stopping && queue.empty())
          wake.Wait(mutex);
        if (queue.empty())
          return;  // stopping, and nothing left to do
        work = std::move(queue.front());
        queue.pop_front();
      }
      try {
        work();
      } catch (const std::exception& e) {
        LOG(ERROR) << "task pool work threw: " << e.what();
      } catch (...) {
        LOG(ERROR) << "task pool work threw an unknown exception";
      }
    }
  }
};

DhTaskPool::DhTaskPool() : state_(new State) {}

DhTaskPool::~DhTaskPool() {
  delete state_;
}

DhTaskPool* DhTaskPool::Get() {
  // Never destroyed: workers are joined by Shutdown, not by a static destructor at exit.
  static DhTaskPool* pool = new DhTaskPool();
  return pool;
}

void DhTaskPool::Activate(int threads) {
  MutexLock lock(state_->mutex);
  while (static_cast<int>(state_->workers.size()) < threads) {
    state_->workers.emplace_back([state = state_] { state->WorkerLoop(); });
  }
}

void DhTaskPool::Submit(std::function<void()> work) {
  if (!work)
    return;
  {
    MutexLock lock(state_->mutex);
    state_->queue.push_back(std::move(work));
  }
  state_->wake.NotifyOne();
}

int DhTaskPool::ThreadCount() const {
  MutexLock lock(state_->mutex);
  return static_cast<int>(state_->workers.size());
}

void DhTaskPool::Shutdown() {
  std::vector<std::thread> workers;
  {
    MutexLock lock(state_->mutex);
    state_->stopping = true;
    workers.swap(state_->workers);
  }
  state_->wake.NotifyAll();
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread& worker : workers) {
    if (worker.get_id() == self) {
      worker.detach();  // called from a task: this worker ends when the task returns
    } else {
      worker.join();
    }
  }
  MutexLock lock(state_->mutex);
  state_->stopping = false;
}
