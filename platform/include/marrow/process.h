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

// A hold on one running process, taken when the process is found, so that a signal sent much
// later (after a dialog, say) reaches that process or nothing: never another process that has
// since been given the same id. Through the system's process descriptor (pidfd) where there is
// one; elsewhere the program and start time read when the hold was taken are checked again just
// before each signal (a narrow window between that check and the signal remains there).
// Move-only; releases what it holds when destroyed. Use from one thread at a time.
class MARROW_API BASProcessHandle {
 public:
  BASProcessHandle() = default;  // holds nothing
  ~BASProcessHandle();
  BASProcessHandle(BASProcessHandle&& other) noexcept;
  BASProcessHandle& operator=(BASProcessHandle&& other) noexcept;
  BASProcessHandle(const BASProcessHandle&) = delete;
  BASProcessHandle& operator=(const BASProcessHandle&) = delete;

  // Takes hold of the running process `pid`. Holds nothing when no such process runs (or a
  // zombie is all there is).
  static BASProcessHandle Open(long pid);
  // The same hold without a process descriptor, as on systems that have none; for tests.
  static BASProcessHandle TEST_OpenWithoutDescriptor(long pid);

  bool Valid() const { return pid_ > 0; }
  long Pid() const { return pid_; }
  // The program the process ran when the hold was taken (a canonical path; " (deleted)"
  // removed when the file has since been replaced); empty when it could not be read.
  const std::string& Program() const { return program_; }

  // Asks the process to end (SIGTERM). True when the signal was sent; false, sending nothing,
  // when nothing is held or the process held has ended (also when its id now belongs to
  // another process).
  bool AskToEnd() const;
  // True once the process held has ended (a zombie not yet reaped counts as ended), and when
  // nothing is held.
  bool HasEnded() const;

 private:
  static BASProcessHandle Take(long pid, bool withDescriptor);

  long pid_ = 0;
  int descriptor_ = -1;  // the pidfd, or -1 when the system gave none
  std::string program_;
  unsigned long long startTicks_ = 0;  // the start time, in clock ticks after boot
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
  // on disk), this process excluded, each held from the moment it was found (so that it can be
  // asked to end later without the risk of a reused id). A program whose path merely contains
  // `programPath` is not a copy. Empty when `programPath` does not name an existing file.
  static std::vector<BASProcessHandle> FindCopiesOf(const std::string& programPath);
  // Asks each process held to end (SIGTERM), never forcing it, and waits up to timeoutMs in all
  // for them to go. Returns the ids of the ones still running then. A process that ended before
  // (its id perhaps reused since) is not signalled. Blocks the caller; safe from any thread.
  static std::vector<long> EndPolitely(const std::vector<BASProcessHandle>& processes,
                                       int64_t timeoutMs);
  // The full path of a program found in PATH, or "" when none.
  static std::string FindProgram(const std::string& name);
};

#endif  // MARROW_PROCESS_H_
