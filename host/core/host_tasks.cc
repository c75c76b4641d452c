#include "ostrevan/host_tasks.h"

#include <glog/logging.h>

#include <utility>

#include "marrow/utility_app.h"

namespace ostrevan {
namespace {

DhTask::TaskFunc Calling(TaskFinish finish) {
  return [finish = std::move(finish)](const std::shared_ptr<DhTask>& container) {
    if (finish) {
      finish(container);
    }
  };
}

}  // namespace

std::shared_ptr<DhTaskEvent> CreateTaskEvent(const std::vector<std::shared_ptr<DhTask>>& tasks,
                                             TaskFinish packageFinish, TaskFinish eventFinish) {
  AutoRelease::LocalPool scope;
  auto package = MakeTrackedTask(new DhTaskPackage, __FILE__, __LINE__);
  for (const std::shared_ptr<DhTask>& task : tasks) {
    package->AddTask(task);
  }
  package->SetTaskId(BASUtilityApp::GetTaskId());
  package->SetTaskFunc(Calling(std::move(packageFinish)));

  auto event = MakeTrackedTask(new DhTaskEvent, __FILE__, __LINE__);
  event->SetTaskId(BASUtilityApp::GetTaskId());
  event->AddPackage(package);
  event->SetTaskFunc(Calling(std::move(eventFinish)));
  DhTaskSchedular::Get()->RegisterTaskEvent(event);
  return event;
}

std::string RunTask(const std::shared_ptr<DhTask>& task, TaskFinish packageFinish,
                    TaskFinish eventFinish) {
  const std::shared_ptr<DhTaskEvent> event =
      CreateTaskEvent({task}, std::move(packageFinish), std::move(eventFinish));
  DhTaskSchedular::Get()->PostTaskEvent(event);
  return event->GetTaskId();
}

std::string RunTrackedWork(std::function<void()> work, const char* file, int line) {
  // Without a scope of its own the task would be kept by the caller's (for the update service,
  // the process scope that ends only at exit).
  AutoRelease::LocalPool scope;
  auto task = MakeTrackedTask(new DhTask, file, line);
  task->SetTaskId(BASUtilityApp::GetTaskId());
  task->SetTaskFunc([work = std::move(work)](const std::shared_ptr<DhTask>& self) {
    work();
    DhTask::NotifySchedular(self, kDhTaskStatusDone);
  });
  return RunTask(task, DoCommonPackageFinish, DoCommonEventFinish);
}

void DoCommonPackageFinish(const std::shared_ptr<DhTask>& package) {
  LOG(INFO) << "DoCommonPackageFinish";
  DhTask::NotifySchedular(package, package->status.load());
}

void DoCommonEventFinish(const std::shared_ptr<DhTask>& event) {
  LOG(INFO) << "DoCommonEventFinish";
  DhTask::NotifySchedular(event, event->status.load());
}

}  // namespace ostrevan
