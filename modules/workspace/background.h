// The workspace's one way of doing work off the user-interface thread. Short work (the phone
// list, a probe, the backup list) runs on the host's task pool; long work (a backup, an export, a
// backup opened, the key read from the screen) runs on threads this class owns, so that it never
// holds up the host's own pooled tasks (the update check and download). What the work finds
// reaches the window through Post, on the user-interface thread, and only while the window is
// open. A work that throws is logged once with its name and what it threw, and its `failed`
// closure is posted so that the window stops waiting for it.
//
// Threads: construct, Post's closures and StopAndWait belong to the user-interface thread;
// Pooled, Own and Post may be called from any thread. StopAndWait (also run by the destructor)
// stops taking work, runs the stop action (which asks running work to end early), waits for the
// pooled work that has started (pooled work that starts later does nothing) and joins the owned
// threads; closures posted before or after it are dropped.
#ifndef WORKSPACE_BACKGROUND_H_
#define WORKSPACE_BACKGROUND_H_

#include <functional>
#include <memory>
#include <string>

namespace workspace {

class Background {
 public:
  // Hands a closure to the user-interface thread, to run there later.
  using Poster = std::function<void(std::function<void()>)>;
  // Queues work on the host's task pool.
  using Submitter = std::function<void(std::function<void()>)>;

  // `post` reaches the user-interface thread; `submit` the host's pool; `stop` asks running work
  // to end early (may be empty).
  Background(Poster post, Submitter submit, std::function<void()> stop);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Short work on the pool. `what` names the work in the log ("listing the phones").
  void Pooled(std::string what, std::function<void()> work, std::function<void()> failed = {});
  // Long work on a thread of its own, joined by StopAndWait.
  void Own(std::string what, std::function<void()> work, std::function<void()> failed = {});
  // Runs `done` on the user-interface thread, unless StopAndWait has run by then.
  void Post(std::function<void()> done);
  // A check, for the user-interface thread, that is true while StopAndWait has not run and the
  // Background lives: for answers the host gives later there (a confirmation's).
  std::function<bool()> OpenCheck() const;
  // True once StopAndWait began: work may end early.
  bool Stopping() const;
  void StopAndWait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace workspace

#endif  // WORKSPACE_BACKGROUND_H_
