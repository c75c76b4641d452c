#include "background.h"

#include <glog/logging.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace workspace {

struct Background::State {
  Poster post;
  Submitter submit;
  std::function<void()> stop;
  // Set under mutex (read without it where a late answer does no harm).
  std::atomic<bool> stopping{false};
  // Read and written on the user-interface thread only: a posted closure checks it there.
  bool closed = false;

  std::mutex mutex;
  std::condition_variable idle;
  int pooledRunning = 0;  // guarded by mutex: running on the pool
  struct Owned {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Owned> owned;  // guarded by mutex
};

namespace {

// Runs `work`; a throw is logged once and `failed` posted.
void RunLogged(const std::shared_ptr<Background::State>& state, const std::string& what,
               const std::function<void()>& work, const std::function<void()>& failed) {
  std::string why;
  try {
    work();
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "an exception of no standard type";
  }
  LOG(ERROR) << "Workspace: " << what << " failed: " << why;
  if (failed) {
    std::weak_ptr<Background::State> weak = state;
    state->post([weak, failed] {
      if (const auto alive = weak.lock(); alive != nullptr && !alive->closed)
        failed();
    });
  }
}

}  // namespace

Background::Background(Poster post, Submitter submit, std::function<void()> stop)
    : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->submit = std::move(submit);
  state_->stop = std::move(stop);
}

Background::~Background() {
  StopAndWait();
}

void Background::Pooled(std::string what, std::function<void()> work,
                        std::function<void()> failed) {
  if (state_->stopping)
    return;
  state_->submit(
      [state = state_, what = std::move(what), work = std::move(work), failed = std::move(failed)] {
        // Counted only once it runs: at the program's end the host stops its pool before the
        // window goes, and work queued after that never starts, so StopAndWait must not wait for
        // it.
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          if (state->stopping)
            return;
          ++state->pooledRunning;
        }
        RunLogged(state, what, work, failed);
        std::lock_guard<std::mutex> lock(state->mutex);
        --state->pooledRunning;
        state->idle.notify_all();
      });
}

void Background::Own(std::string what, std::function<void()> work, std::function<void()> failed) {
  if (state_->stopping)
    return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Threads that have ended are joined here, so that the list holds only running ones.
  for (auto it = state_->owned.begin(); it != state_->owned.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = state_->owned.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([state = state_, what = std::move(what), work = std::move(work),
                      failed = std::move(failed), done] {
    RunLogged(state, what, work, failed);
    done->store(true);
  });
  state_->owned.push_back(State::Owned{std::move(thread), std::move(done)});
}

void Background::Post(std::function<void()> done) {
  std::weak_ptr<State> weak = state_;
  state_->post([weak, done = std::move(done)] {
    if (const auto state = weak.lock(); state != nullptr && !state->closed)
      done();
  });
}

std::function<bool()> Background::OpenCheck() const {
  return [weak = std::weak_ptr<State>(state_)] {
    const auto state = weak.lock();
    return state != nullptr && !state->closed;
  };
}

bool Background::Stopping() const {
  return state_->stopping;
}

void Background::StopAndWait() {
  if (state_->closed)
    return;
  state_->closed = true;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  if (state_->stop)
    state_->stop();
  std::list<State::Owned> owned;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->pooledRunning == 0; });
    owned.swap(state_->owned);
  }
  for (State::Owned& entry : owned)
    entry.thread.join();
}

}  // namespace workspace
