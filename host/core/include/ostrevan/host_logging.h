// Logging as both hosts (the desktop program and the command-line front end) set it up.
// Call from the main thread at start-up, before anything logs.
#ifndef OSTREVAN_HOST_LOGGING_H_
#define OSTREVAN_HOST_LOGGING_H_

#include <string>

namespace ostrevan {

// Starts glog with the program's own file name (`fallbackName` when it cannot be found; glog
// keeps the name for the life of the process) and files rolled over at 20 MB.
void StartHostLogging(const char* fallbackName);

// Sends the log files into the dated temporary product folder, created private to the user; no
// log files at all when that folder is unusable (rather than files in an unsafe place). Only
// FATAL messages reach standard error. Returns the folder (no trailing separator), or "" when
// there are no log files.
std::string UseProductLogFolder();

}  // namespace ostrevan

#endif  // OSTREVAN_HOST_LOGGING_H_
