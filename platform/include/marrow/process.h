// Running programs: argv in, complete output and exit status out. Never through a shell.
#ifndef MARROW_PROCESS_H_
#define MARROW_PROCESS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marrow/export.h"

enum class BASProcessOutput {
  kMerged = 1,    // standard output and standard error in one text, in the order written
  kSeparate = 2,  // standard output in `output`, standard error in `errorOutput`
  kDiscard = 3,   // neither is kept
};

struct BASProcessOptions {
  BASProcessOutput outputMode = BASProcessOutput::kMerged;
  // "NAME=value" entries added to the inherited environment (replacing same-named ones).
  std::vector<std::string> extraEnvironment;
  // Folder to start in; empty = the caller's.
  std::string workingDirectory;
  // Bytes written to the program's standard input (then closed); empty = /dev/null.
  std::string standardInput;
  // Kill the program (and its process group) after this long; 0 = no limit.
  int64_t timeoutMs = 0;
  // Polled while the program runs; returning true kills it.
  std::function<bool()> shouldStop;
};

struct BASProcessResult {
  bool started = false;   // the program could be started
  int exitCode = -1;      // its exit status, when it exited normally
  int termSignal = 0;     // the signal that ended it, else 0
  bool timedOut = false;  // ended by the time limit
  bool stopped = false;   // ended because shouldStop returned true
  std::string output;
  std::string errorOutput;
  std::string error;  // why it could not be started or waited for (with the system's text)

  bool Succeeded() const { return started && termSignal == 0 && exitCode == 0; }
};

// What StartAndWait saw of a program it started.
struct BASStartResult {
  bool started = false;  // the program was found and executed
  bool exited = false;   // it ended within the waiting time (then exitCode or termSignal tell how)
  int exitCode = -1;     // its exit status, when it exited normally
  int termSignal = 0;    // the signal that ended it, else 0
  std::string error;     // why it could not be started (with the system's text)
};

class MARROW_API BASProcess {
 public:
  // Runs argv[0] (searched in PATH when it holds no '/') with the arguments, waits for it and
  // returns everything it wrote, however long. Safe from any thread; other threads' children are
  // not disturbed.
  static BASProcessResult Run(const std::vector<std::string>& argv,
                              const BASProcessOptions& options = {});
  // Starts a program and does not wait for it (output to /dev/null). False when it could not
  // be started.
  static bool Start(const std::vector<std::string>& argv, std::string* error = nullptr);
  // Starts a program as Start does (argv straight to it, searched in PATH when argv[0] holds no
  // '/'; output to /dev/null; out of our session, so it outlives us and a terminal's Ctrl-C
  // does not reach it) and waits at most timeoutMs (0: not at all) for it to end. A program
  // still running then is left running and is never our zombie. Blocks the caller for up to
  // timeoutMs; safe from any thread.
  static BASStartResult StartAndWait(const std::vector<std::string>& argv, int64_t timeoutMs);
  // The running copies of the program file `programPath` (an absolute path): processes of the
  // calling user whose executable is exactly that file (also when it has since been replaced
  // on disk), this process excluded. A program whose path merely contains `programPath` is not
  // a copy. Empty when `programPath` does not name an existing file.
  static std::vector<long> FindCopiesOf(const std::string& programPath);
  // Asks each process to end (SIGTERM), never forcing it, and waits up to timeoutMs in all for
  // them to go. Returns the ones still running then. Blocks the caller; safe from any thread.
  static std::vector<long> EndPolitely(const std::vector<long>& pids, int64_t timeoutMs);
  // The full path of a program found in PATH, or "" when none.
  static std::string FindProgram(const std::string& name);
};

#endif  // MARROW_PROCESS_H_
