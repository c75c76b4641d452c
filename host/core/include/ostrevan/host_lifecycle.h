// What both hosts (the desktop program and the command-line front end) do around their work:
// the object pools and the task pool at start and end, the crash dump's place, and the two
// shutdown marks that the crash path reads.
#ifndef OSTREVAN_HOST_LIFECYCLE_H_
#define OSTREVAN_HOST_LIFECYCLE_H_

#include <string>

namespace ostrevan {

// The task pool's worker count in both hosts.
inline constexpr int kHostTaskPoolThreads = 5;

// Creates the object pools and starts the task pool. Call once, on the main thread, first.
void StartHostPools();

// Stops the task pool (its workers end; tasks not started are dropped), then ends the local
// object pool, reports leaked objects and destroys the pools. Call once, on the main thread,
// after every window and module that could post work is gone.
void EndHostPools();

// The crash dump's path for a run whose logs go to `logFolder` (no trailing separator):
// <logFolder>/<YYYYMMDDHHMMSS>.dmp with the local time now. Empty when `logFolder` is empty.
std::string CrashDumpPathIn(const std::string& logFolder);

// Set once shutdown has begun (the crash filter then reports without an alert) / once logging
// has been shut down; readable from any thread, and from a signal handler (lock-free atomics).
void MarkShuttingDown();
bool IsShuttingDown();
void MarkLoggingStopped();
bool IsLoggingStopped();

}  // namespace ostrevan

#endif  // OSTREVAN_HOST_LIFECYCLE_H_
