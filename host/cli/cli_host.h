// The command-line front end's host: starts the host core the way the desktop host does (base
// library pools, settings sets, logging, the manifest's modules, the host's platform commands),
// receives the backend's answers, and runs one request at a time as a task of the base
// library's scheduler.
#ifndef OSTREVAN_CLI_CLI_HOST_H_
#define OSTREVAN_CLI_CLI_HOST_H_

#include <functional>
#include <string>
#include <string_view>

namespace ostrevan::cli {

struct HostOptions {
  std::string productRoot;   // absolute; empty = the base library's default product root
  std::string settingsFile;  // absolute; empty = none
  bool verbose = false;      // log to standard error instead of the log folder
};

// Start-up and shutdown of the host core for this process. One per process.
class CliHost {
 public:
  CliHost() = default;
  ~CliHost();
  CliHost(const CliHost&) = delete;
  CliHost& operator=(const CliHost&) = delete;

  // Brings everything up. Returns false with a message for the user when the product tree has
  // no usable application manifest. A settings file that does not load is reported in
  // `warning` and otherwise ignored, as the host does.
  bool Start(const HostOptions& options, std::string* error, std::string* warning);

  // True when the module with this id is loaded.
  static bool IsModuleLoaded(const char* id);

 private:
  bool started_ = false;
};

// The outcome of one request.
struct RequestResult {
  int answers = 0;             // answers received for the request's task
  bool stopRequested = false;  // Ctrl-C asked the task to stop
};

// Called once per "LIBMODULE_PLUGIN_SEND_RESULT" answer carrying the request's task id, with
// the payload exactly as received, in order. Calls never overlap.
using AnswerHandler = std::function<void(std::string_view payload)>;

// Sends `command` with `params` (JSON text) and a task id, and hands every answer of that task
// to `onAnswer` until the send returns. `withTask` false sends an id that names no task. While
// it runs, the first Ctrl-C sets the task's status to "stop" (the long commands check it and
// end early); a second one ends the process at once.
RequestResult RunRequest(const std::string& command, const std::string& params, bool withTask,
                         const AnswerHandler& onAnswer);

// True once Ctrl-C (SIGINT or SIGTERM) has been received while a host was running in this
// process, whatever the command made of it. Safe from any thread.
bool WasInterrupted();

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_CLI_HOST_H_
