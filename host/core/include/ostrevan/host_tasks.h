// The host's own background work (the update check and download) as tasks of the base
// library's task system: one event holding one package holding the given tasks, every object
// with a fresh id and entered in the object tracker, so that anything still alive at shutdown
// is reported as a leak.
//
// No window code: the functions given here run on the task pool's workers. Safe from any thread.
#ifndef OSTREVAN_HOST_TASKS_H_
#define OSTREVAN_HOST_TASKS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marrow/auto_release.h"
#include "marrow/task.h"

namespace ostrevan {

// What a package or event runs once its members are complete.
using TaskFinish = std::function<void(const std::shared_ptr<DhTask>&)>;

// Takes over `object` (new'ed by the caller) and returns the shared pointer that holds it: when
// the last holder lets go the object leaves the tracker, then is deleted. The pointer is also
// kept by the caller's innermost tracker scope until that scope ends.
template <typename T>
std::shared_ptr<T> MakeTrackedTask(T* object, const char* file, int line) {
  std::shared_ptr<T> tracked(object, [](T* gone) {
    AutoRelease::RemovePoolObject(gone);
    delete gone;
  });
  AutoRelease::AddObject(tracked, file, line);
  AutoRelease::AddPoolObject(object, file, line, 0);
  return tracked;
}

// One event holding one package holding `tasks` in order, each container with a fresh id and
// tracked; the package runs `packageFinish`, the event `eventFinish`. Registered with the
// scheduler (its tasks can be found by id) but not posted.
std::shared_ptr<DhTaskEvent> CreateTaskEvent(const std::vector<std::shared_ptr<DhTask>>& tasks,
                                             TaskFinish packageFinish, TaskFinish eventFinish);

// CreateTaskEvent for one task, then posts the event. Returns the event's id text.
std::string RunTask(const std::shared_ptr<DhTask>& task, TaskFinish packageFinish,
                    TaskFinish eventFinish);

// Runs `work` on the task pool as a task of its own: the task gets a fresh id and is entered in
// the tracker under `file` and `line`, and the event and package around it are built inside a
// tracker scope of this call. So once the work has returned and the scheduler has let go of the
// event, nothing of it is held any longer; a run that never ends is what the leak report lists
// at shutdown. The task reports itself done when `work` returns (failed when it throws).
// Returns the event's id text.
std::string RunTrackedWork(std::function<void()> work, const char* file, int line);

// The standard finishing functions: log their own name at INFO, then report the container's
// status (which the scheduler set from its members) as its completion.
void DoCommonPackageFinish(const std::shared_ptr<DhTask>& package);
void DoCommonEventFinish(const std::shared_ptr<DhTask>& event);

}  // namespace ostrevan

#endif  // OSTREVAN_HOST_TASKS_H_
