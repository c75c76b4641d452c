#include "ostrevan/host_lifecycle.h"

#include <atomic>

#include "marrow/auto_release.h"
#include "marrow/dbg_report.h"
#include "marrow/task.h"
#include "marrow/utility_sys.h"

namespace ostrevan {
namespace {

// Read by the crash filter, which may run in a signal handler: both must stay lock-free.
std::atomic<bool> g_shuttingDown{false};
std::atomic<bool> g_loggingStopped{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void StartHostPools() {
  AutoRelease::InitPool();
  DhTaskPool::Get()->Activate(kHostTaskPoolThreads);
  AutoRelease::StartLocalPool();
}

void EndHostPools() {
  DhTaskPool::Get()->Shutdown();
  AutoRelease::EndLocalPool();
  AutoRelease::PrintLeakObject(nullptr);
  AutoRelease::DestroyPool();
}

std::string CrashDumpPathIn(const std::string& logFolder) {
  if (logFolder.empty()) {
    return std::string();
  }
  char stamp[32];
  if (BASUtilitySys::GetNowDateTime(stamp, sizeof stamp, "%Y%m%d%H%M%S") == 0) {
    return std::string();
  }
  return logFolder + "/" + stamp + ".dmp";
}

void MarkShuttingDown() {
  g_shuttingDown.store(true);
  // A crash from now on is reported without an alert.
  BASDbgReport::NoteShutdownBegun();
}

bool IsShuttingDown() {
  return g_shuttingDown.load();
}

void MarkLoggingStopped() {
  g_loggingStopped.store(true);
}

bool IsLoggingStopped() {
  return g_loggingStopped.load();
}

}  // namespace ostrevan
