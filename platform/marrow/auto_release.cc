// The object tracker: a leak pool of live objects and scopes of kept references.
//
// References are always released outside our locks: releasing one may destroy an object whose
// deleter calls RemovePoolObject (tracked task objects do exactly that).
#include "marrow/auto_release.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glog/logging.h>

#include "marrow/thread_annotations.h"

namespace {

struct PoolEntry {
  std::string file;
  int line = 0;
  int kind = 0;
  uint64_t order = 0;  // insertion order, so the leak report is stable
};

using Scope = std::vector<std::shared_ptr<void>>;

struct TrackerState {
  Mutex mutex;
  std::unordered_map<const void*, PoolEntry> pool GUARDED_BY(mutex);
  uint64_t next_order GUARDED_BY(mutex) = 0;
  std::vector<Scope> process_scopes GUARDED_BY(mutex);  // StartLocalPool frames
};

// Never destroyed: objects may leave the pool during static destruction.
TrackerState& State() {
  static TrackerState* state = new TrackerState;
  return *state;
}

// The calling thread's open LocalPool scopes, innermost last.
thread_local std::vector<Scope> t_scopes;

}  // namespace

void AutoRelease::InitPool() {
  TrackerState& state = State();
  MutexLock lock(state.mutex);
  state.pool.clear();
}

void AutoRelease::StartLocalPool() {
  TrackerState& state = State();
  MutexLock lock(state.mutex);
  state.process_scopes.emplace_back();
}

void AutoRelease::EndLocalPool() {
  Scope released;
  {
    TrackerState& state = State();
    MutexLock lock(state.mutex);
    if (state.process_scopes.empty())
      return;
    released = std::move(state.process_scopes.back());
    state.process_scopes.pop_back();
  }
  // `released` drops its references here, unlocked.
}

size_t AutoRelease::PrintLeakObject(std::ostream* out) {
  std::vector<std::pair<const void*, PoolEntry>> entries;
  {
    TrackerState& state = State();
    MutexLock lock(state.mutex);
    entries.assign(state.pool.begin(), state.pool.end());
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
  for (const auto& [object, entry] : entries) {
    std::ostringstream line;
    line << "leaked object " << object << " kind " << entry.kind << " created at " << entry.file
         << ":" << entry.line;
    if (out != nullptr) {
      *out << line.str() << "\n";
    } else {
      LOG(WARNING) << line.str();
    }
  }
  return entries.size();
}

void AutoRelease::DestroyPool() {
  std::vector<Scope> released;
  {
    TrackerState& state = State();
    MutexLock lock(state.mutex);
    released.swap(state.process_scopes);
    state.pool.clear();
  }
}

AutoRelease::LocalPool::LocalPool() {
  t_scopes.emplace_back();
}

AutoRelease::LocalPool::~LocalPool() {
  if (t_scopes.empty())
    return;
  // Take the frame off first: a destructor run by the release may open scopes or add objects.
  Scope released = std::move(t_scopes.back());
  t_scopes.pop_back();
}

void AutoRelease::AddObject(std::shared_ptr<void> object, const char* /*file*/, int /*line*/) {
  if (object == nullptr)
    return;
  if (!t_scopes.empty()) {
    t_scopes.back().push_back(std::move(object));
    return;
  }
  TrackerState& state = State();
  MutexLock lock(state.mutex);
  // With no scope open anywhere the reference is not kept: the caller's own reference decides
  // the object's life, as it would after the scope ended.
  if (!state.process_scopes.empty()) {
    state.process_scopes.back().push_back(std::move(object));
  }
}

void AutoRelease::AddPoolObject(const void* object, const char* file, int line, int kind) {
  if (object == nullptr)
    return;
  TrackerState& state = State();
  MutexLock lock(state.mutex);
  PoolEntry& entry = state.pool[object];
  entry.file = file != nullptr ? file : "";
  entry.line = line;
  entry.kind = kind;
  entry.order = state.next_order++;
}

void AutoRelease::RemovePoolObject(const void* object) {
  if (object == nullptr)
    return;
  TrackerState& state = State();
  MutexLock lock(state.mutex);
  state.pool.erase(object);
}

size_t AutoRelease::PoolObjectCount() {
  TrackerState& state = State();
  MutexLock lock(state.mutex);
  return state.pool.size();
}
