// Running programs with posix_spawn: argv straight to the program, never a shell.
//
// Run keeps its descriptors private to the child it starts: every pipe is created with
// O_CLOEXEC (so children that other threads start at the same moment do not inherit our pipe
// ends and keep them open), and the child closes everything above standard error before exec.
// It waits only for its own pid, so other threads' children are never reaped by mistake.
#include "marrow/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "marrow/posix_internal.h"

namespace {

using marrow::ErrnoText;
using marrow::UniqueFd;
using Clock = std::chrono::steady_clock;

// How often shouldStop is asked and a child without pidfd support is checked on.
constexpr int kPollIntervalMs = 50;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxReadPerTurn = 1024 * 1024;

// argv / envp arrays for exec, pointing into strings that the holder keeps alive.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
    for (std::string& s : strings_)
      pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char* const* Get() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    merged.emplace_back(*entry);
  }
  for (const std::string& item : extra) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0)
      continue;  // not NAME=value
    const std::string prefix = item.substr(0, equals + 1);
    merged.erase(std::remove_if(merged.begin(), merged.end(),
                                [&](const std::string& e) { return e.starts_with(prefix); }),
                 merged.end());
    merged.push_back(item);
  }
  return merged;
}

bool MakePipe(UniqueFd& read_end, UniqueFd& write_end, std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = "cannot create a pipe: " + ErrnoText(errno);
    return false;
  }
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return true;
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// posix_spawn attribute and file-action objects released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// SIGPIPE blocked on the calling thread while Run feeds standard input: a child that exits
// without reading must give us EPIPE, not end our whole process. Whatever SIGPIPE our writes
// raised is consumed before the old mask returns.
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigPipeBlock() {
    if (raised_ && !sigismember(&old_, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      const struct timespec zero = {0, 0};
      while (::sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;

 private:
  sigset_t old_;
  bool raised_ = false;
};

// Reads what is available now, at most max_bytes (so that a program that writes without pause
// cannot keep us from checking the clock). Returns false at end of file or on an error, with
// the descriptor closed.
bool ReadAvailable(UniqueFd& fd, std::string* sink, size_t max_bytes) {
  char buffer[kReadChunk];
  size_t taken = 0;
  while (taken < max_bytes) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
    if (n > 0) {
      if (sink != nullptr)
        sink->append(buffer, static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    fd.Reset();
    return false;
  }
  return true;
}

// What can still be in a pipe once its writer has ended: at most its capacity.
size_t PipeCapacity(const UniqueFd& fd) {
  const int size = ::fcntl(fd.Get(), F_GETPIPE_SZ);
  return size > 0 ? static_cast<size_t>(size) : size_t{1} << 20;
}

int WaitBlocking(pid_t pid, int* status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, status, 0);
    if (r == pid)
      return 0;
    if (r < 0 && errno != EINTR)
      return errno;
  }
}

}  // namespace

BASProcessResult BASProcess::Run(const std::vector<std::string>& argv,
                                 const BASProcessOptions& options) {
  BASProcessResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = "no program given";
    return result;
  }

  SpawnSetup setup;
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  posix_spawn_file_actions_t* actions = &setup.actions;

  if (options.standardInput.empty()) {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    if (!MakePipe(in_read, in_write, &result.error))
      return result;
    posix_spawn_file_actions_adddup2(actions, in_read.Get(), STDIN_FILENO);
  }
  switch (options.outputMode) {
    case BASProcessOutput::kSeparate:
      if (!MakePipe(out_read, out_write, &result.error) ||
          !MakePipe(err_read, err_write, &result.error)) {
        return result;
      }
      posix_spawn_file_actions_adddup2(actions, out_write.Get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(actions, err_write.Get(), STDERR_FILENO);
      break;
    case BASProcessOutput::kDiscard:
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case BASProcessOutput::kMerged:
    default:
      // One pipe behind both descriptors keeps the order in which the child wrote.
      if (!MakePipe(out_read, out_write, &result.error))
        return result;
      posix_spawn_file_actions_adddup2(actions, out_write.Get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(actions, out_write.Get(), STDERR_FILENO);
      break;
  }
  posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(actions, options.workingDirectory.c_str());
  }

  // Own process group (so a time limit ends the program's children too), an empty signal
  // mask and default signal actions whatever this thread had.
  sigset_t empty_set, default_set;
  sigemptyset(&empty_set);
  sigfillset(&default_set);
  sigdelset(&default_set, SIGKILL);
  sigdelset(&default_set, SIGSTOP);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &empty_set);
  posix_spawnattr_setsigdefault(&setup.attributes, &default_set);

  const CStringArray child_argv(argv);
  const CStringArray child_env(MergedEnvironment(options.extraEnvironment));

  SigPipeBlock sigpipe_block;
  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, argv[0].c_str(), actions, &setup.attributes,
                                         child_argv.Get(), child_env.Get());
  // The child's ends belong to the child now; holding them would hide end of file.
  in_read.Reset();
  out_write.Reset();
  err_write.Reset();
  if (spawn_error != 0) {
    result.error = "cannot start \"" + argv[0] + "\"";
    if (!options.workingDirectory.empty()) {
      // The change of folder happens in the child too: its failure reads as the program's.
      result.error += " in the folder \"" + options.workingDirectory + "\"";
    }
    result.error += ": " + ErrnoText(spawn_error);
    return result;
  }
  result.started = true;

  UniqueFd pid_fd(::pidfd_open(pid, 0));  // -1 on old kernels: then we poll every 50 ms
  if (out_read.Valid())
    SetNonBlocking(out_read.Get());
  if (err_read.Valid())
    SetNonBlocking(err_read.Get());
  if (in_write.Valid())
    SetNonBlocking(in_write.Get());

  std::string* out_sink = &result.output;
  std::string* err_sink =
      options.outputMode == BASProcessOutput::kSeparate ? &result.errorOutput : nullptr;
  size_t input_offset = 0;
  const Clock::time_point start = Clock::now();
  const bool has_deadline = options.timeoutMs > 0;
  const Clock::time_point deadline = start + std::chrono::milliseconds(options.timeoutMs);
  Clock::time_point next_stop_check = start;
  int status = 0;
  bool exited = false;
  int backoff_ms = 1;

  auto kill_group = [&]() {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    const int wait_error = WaitBlocking(pid, &status);
    if (wait_error != 0) {
      result.error = "cannot wait for \"" + argv[0] + "\": " + ErrnoText(wait_error);
      status = -1;
    }
    exited = true;
  };

  while (!exited) {
    pollfd fds[4];
    nfds_t count = 0;
    auto add = [&](const UniqueFd& fd, short events) {
      if (fd.Valid())
        fds[count++] = pollfd{fd.Get(), events, 0};
    };
    add(out_read, POLLIN);
    add(err_read, POLLIN);
    add(in_write, POLLOUT);
    add(pid_fd, POLLIN);

    int wait_ms = kPollIntervalMs;
    if (!pid_fd.Valid() && !out_read.Valid() && !err_read.Valid()) {
      // Nothing will wake us when the child exits: check back soon, then less often.
      wait_ms = backoff_ms;
      backoff_ms = std::min(backoff_ms * 2, kPollIntervalMs);
    }
    if (has_deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left + 1, 0, wait_ms));
    }
    const int ready = ::poll(count > 0 ? fds : nullptr, count, wait_ms);
    if (ready < 0 && errno != EINTR) {
      result.error = "poll failed: " + ErrnoText(errno);
      kill_group();
      break;
    }
    if (ready > 0) {
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0)
          continue;
        if (fds[i].fd == out_read.Get()) {
          ReadAvailable(out_read, out_sink, kMaxReadPerTurn);
        } else if (fds[i].fd == err_read.Get()) {
          ReadAvailable(err_read, err_sink, kMaxReadPerTurn);
        } else if (fds[i].fd == in_write.Get()) {
          if (fds[i].revents & (POLLERR | POLLHUP)) {
            in_write.Reset();  // the program closed its standard input
            continue;
          }
          const std::string& input = options.standardInput;
          while (input_offset < input.size()) {
            const ssize_t n =
                ::write(in_write.Get(), input.data() + input_offset, input.size() - input_offset);
            if (n > 0) {
              input_offset += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
              continue;
            } else {
              if (n < 0 && errno == EPIPE)
                sigpipe_block.Raised();
              if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
              input_offset = input.size();  // cannot be delivered; stop trying
            }
          }
          if (input_offset >= input.size())
            in_write.Reset();
        }
      }
    }

    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      // Someone else reaped it (SIGCHLD ignored, or a stray waitpid(-1)).
      result.error = "cannot wait for \"" + argv[0] + "\": " + ErrnoText(errno);
      status = -1;
      exited = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (has_deadline && now >= deadline) {
      result.timedOut = true;
      kill_group();
      break;
    }
    if (options.shouldStop && now >= next_stop_check) {
      next_stop_check = now + std::chrono::milliseconds(kPollIntervalMs);
      if (options.shouldStop()) {
        result.stopped = true;
        kill_group();
        break;
      }
    }
  }

  // Everything the child wrote before it ended is in the pipes now. Take what is there and
  // stop: a grandchild that inherited the pipe may keep it open for as long as it likes.
  if (out_read.Valid())
    ReadAvailable(out_read, out_sink, PipeCapacity(out_read));
  if (err_read.Valid())
    ReadAvailable(err_read, err_sink, PipeCapacity(err_read));

  if (status != -1) {
    if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.termSignal = WTERMSIG(status);
    }
  }
  return result;
}

namespace {

// Makes `fd` the descriptor `target` in a forked child (async-signal-safe only).
void ChildRedirect(int fd, int target) {
  if (fd == target) {
    ::fcntl(target, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// Default actions for every signal and an empty mask, whatever the parent had (a handler of
// ours must never run in a child; an ignored SIGPIPE or SIGCHLD must not be inherited).
// Async-signal-safe.
void ChildResetSignals() {
  sigset_t empty_set;
  sigemptyset(&empty_set);
  ::sigprocmask(SIG_SETMASK, &empty_set, nullptr);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP)
      ::sigaction(sig, &action, nullptr);
  }
}

// Writes an errno value for the parent to read; the process ends right after, so a failed
// write changes nothing. Async-signal-safe.
void ChildReport(int fd, int value) {
  [[maybe_unused]] ssize_t ignored = ::write(fd, &value, sizeof(value));
}

// The program's side of a detached start, in a forked child (async-signal-safe only): standard
// streams on /dev/null, every descriptor above them closed at exec. On an exec failure its
// errno goes into exec_status (which exec closes on success).
[[noreturn]] void ChildExec(const char* path, const CStringArray& argv, const CStringArray& env,
                            int dev_null, int exec_status) {
  ChildRedirect(dev_null, STDIN_FILENO);
  ChildRedirect(dev_null, STDOUT_FILENO);
  ChildRedirect(dev_null, STDERR_FILENO);
  ChildResetSignals();
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv.Get(), env.Get());
  ChildReport(exec_status, errno);
  ::_exit(127);
}

// Starts argv detached from us: a short-lived middle process (which we reap at once) leaves a
// new session behind, so the program is adopted by init (or the session's subreaper) and never
// becomes our zombie. With exit_status, a watcher process in that session starts the program,
// waits for it and writes its wait status (an int) into the pipe whose read end is returned
// there. Returns false, with the reason in *error, when the program could not be started.
bool StartDetached(const std::vector<std::string>& argv, UniqueFd* exit_status,
                   std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    *error = "no program given";
    return false;
  }
  const std::string path = BASProcess::FindProgram(argv[0]);
  if (path.empty()) {
    *error = "cannot start \"" + argv[0] + "\": program not found";
    return false;
  }
  // Everything the children need is prepared here: after fork only async-signal-safe calls.
  const CStringArray child_argv(argv);
  const CStringArray child_env(MergedEnvironment({}));
  UniqueFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null.Valid()) {
    *error = "cannot open /dev/null: " + ErrnoText(errno);
    return false;
  }
  UniqueFd exec_read, exec_write, exit_read, exit_write;
  if (!MakePipe(exec_read, exec_write, error))
    return false;
  if (exit_status != nullptr && !MakePipe(exit_read, exit_write, error))
    return false;

  const pid_t middle = ::fork();
  if (middle < 0) {
    *error = "cannot start \"" + argv[0] + "\": " + ErrnoText(errno);
    return false;
  }
  if (middle == 0) {
    ::setsid();  // out of our session: a terminal's Ctrl-C does not reach it
    const pid_t next = ::fork();
    if (next != 0)
      ::_exit(next < 0 ? 1 : 0);
    if (!exit_write.Valid())
      ChildExec(path.c_str(), child_argv, child_env, dev_null.Get(), exec_write.Get());
    // The watcher. Our handlers must not run here, and its report must not kill it when we
    // have stopped listening.
    ChildResetSignals();
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t program = ::fork();
    if (program < 0) {
      ChildReport(exec_write.Get(), errno);
      ::_exit(1);
    }
    if (program == 0)
      ChildExec(path.c_str(), child_argv, child_env, dev_null.Get(), exec_write.Get());
    ::close(exec_write.Get());  // the program's exec alone decides what the parent reads
    ::close(exit_read.Get());
    int status = 0;
    while (::waitpid(program, &status, 0) < 0) {
      if (errno != EINTR)
        ::_exit(1);
    }
    [[maybe_unused]] ssize_t ignored = ::write(exit_write.Get(), &status, sizeof(status));
    ::_exit(0);
  }
  exec_write.Reset();
  exit_write.Reset();
  int status = 0;
  WaitBlocking(middle, &status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "cannot start \"" + argv[0] + "\": fork failed";
    return false;
  }
  // The pipe closes on a successful exec; otherwise it carries the failing call's errno.
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(exec_read.Get(), &exec_error, sizeof(exec_error));
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof(exec_error))) {
    *error = "cannot start \"" + argv[0] + "\": " + ErrnoText(exec_error);
    return false;
  }
  if (exit_status != nullptr)
    *exit_status = std::move(exit_read);
  return true;
}

}  // namespace

bool BASProcess::Start(const std::vector<std::string>& argv, std::string* error) {
  std::string ignored;
  return StartDetached(argv, nullptr, error != nullptr ? error : &ignored);
}

BASStartResult BASProcess::StartAndWait(const std::vector<std::string>& argv, int64_t timeoutMs) {
  BASStartResult result;
  UniqueFd exit_status;
  if (!StartDetached(argv, &exit_status, &result.error))
    return result;
  result.started = true;

  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
  int status = 0;
  size_t taken = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd = {exit_status.Get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX)));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return result;  // still running (or poll failed): it is left to run
    const ssize_t n =
        ::read(exit_status.Get(), reinterpret_cast<char*>(&status) + taken, sizeof(status) - taken);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return result;  // the watcher died without a report: nothing is known
    taken += static_cast<size_t>(n);
    if (taken == sizeof(status))
      break;
  }
  result.exited = true;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

std::string BASProcess::FindProgram(const std::string& name) {
  auto executable = [](const std::string& candidate) {
    struct stat info;
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
  };
  if (name.empty())
    return std::string();
  if (name.find('/') != std::string::npos) {
    return executable(name) ? name : std::string();
  }
  const char* env = std::getenv("PATH");
  const std::string search = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t begin = 0;
  for (;;) {
    const size_t end = search.find(':', begin);
    std::string folder = search.substr(begin, end == std::string::npos ? end : end - begin);
    if (folder.empty())
      folder = ".";  // an empty entry means the current folder
    const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
    if (executable(candidate))
      return candidate;
    if (end == std::string::npos)
      break;
    begin = end + 1;
  }
  return std::string();
}

namespace {

// The kernel marks the executable of a process whose file was replaced or removed.
constexpr std::string_view kDeleted = " (deleted)";

// The program of process `pid` (" (deleted)" removed); empty when it cannot be read (the process
// is gone, a zombie, or another user's).
std::string ProgramOf(long pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0)
    return std::string();
  std::string_view program(target, static_cast<size_t>(length));
  if (program.ends_with(kDeleted))
    program.remove_suffix(kDeleted.size());
  return std::string(program);
}

// What tells one process apart from a later one given the same id.
struct ProcessIdentity {
  bool found = false;  // /proc/<pid>/stat could be read
  char state = 0;      // 'Z' for a zombie
  unsigned long long startTicks = 0;
  std::string program;
};

ProcessIdentity IdentityOf(long pid) {
  ProcessIdentity identity;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid())
    return identity;
  char buffer[1024];
  const ssize_t length = ::read(fd.Get(), buffer, sizeof buffer - 1);
  if (length <= 0)
    return identity;
  const std::string_view text(buffer, static_cast<size_t>(length));
  // The name in parentheses may hold anything, ')' and spaces included: the fields start
  // after the last ')'. Then state is the first field, the start time the twentieth.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos)
    return identity;
  size_t field = 0;
  size_t at = close + 1;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ')
      ++at;
    const size_t end = std::min(text.find(' ', at), text.size());
    if (at == end)
      break;
    const std::string_view value = text.substr(at, end - at);
    if (field == 0)
      identity.state = value[0];
    if (field == 19) {
      identity.startTicks = std::strtoull(std::string(value).c_str(), nullptr, 10);
      identity.found = true;
      break;
    }
    ++field;
    at = end;
  }
  if (identity.found)
    identity.program = ProgramOf(pid);
  return identity;
}

// True when the process behind a descriptor has ended (its descriptor becomes readable then).
bool DescriptorShowsEnd(int descriptor) {
  pollfd entry = {descriptor, POLLIN, 0};
  const int ready = ::poll(&entry, 1, 0);
  return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

BASProcessHandle::~BASProcessHandle() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

BASProcessHandle::BASProcessHandle(BASProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      program_(std::move(other.program_)),
      startTicks_(std::exchange(other.startTicks_, 0)) {}

BASProcessHandle& BASProcessHandle::operator=(BASProcessHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0)
      ::close(descriptor_);
    pid_ = std::exchange(other.pid_, 0);
    descriptor_ = std::exchange(other.descriptor_, -1);
    program_ = std::move(other.program_);
    startTicks_ = std::exchange(other.startTicks_, 0);
  }
  return *this;
}

BASProcessHandle BASProcessHandle::Open(long pid) {
  return Take(pid, true);
}

BASProcessHandle BASProcessHandle::TEST_OpenWithoutDescriptor(long pid) {
  return Take(pid, false);
}

BASProcessHandle BASProcessHandle::Take(long pid, bool withDescriptor) {
  BASProcessHandle handle;
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
    return handle;
  UniqueFd descriptor;
  if (withDescriptor) {
    descriptor.Reset(::pidfd_open(static_cast<pid_t>(pid), 0));
    // ESRCH: no such process. Any other failure (an old kernel): the checks below instead.
    if (!descriptor.Valid() && errno == ESRCH)
      return handle;
  }
  // Read after the descriptor was taken, so that (while the descriptor's process still runs,
  // checked below) both describe the same process.
  const ProcessIdentity identity = IdentityOf(pid);
  if (!identity.found || identity.state == 'Z')
    return handle;
  if (descriptor.Valid() && DescriptorShowsEnd(descriptor.Get()))
    return handle;
  handle.pid_ = pid;
  handle.descriptor_ = descriptor.Release();
  handle.program_ = identity.program;
  handle.startTicks_ = identity.startTicks;
  return handle;
}

bool BASProcessHandle::AskToEnd() const {
  if (HasEnded())
    return false;
  if (descriptor_ >= 0)
    return ::pidfd_send_signal(descriptor_, SIGTERM, nullptr, 0) == 0;
  // HasEnded has just checked that the id still belongs to the process held.
  return ::kill(static_cast<pid_t>(pid_), SIGTERM) == 0;
}

bool BASProcessHandle::HasEnded() const {
  if (!Valid())
    return true;
  if (descriptor_ >= 0)
    return DescriptorShowsEnd(descriptor_);
  const ProcessIdentity now = IdentityOf(pid_);
  return !now.found || now.state == 'Z' || now.startTicks != startTicks_ || now.program != program_;
}

std::vector<BASProcessHandle> BASProcess::FindCopiesOf(const std::string& programPath) {
  std::vector<BASProcessHandle> copies;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical(programPath, error);
  if (error) {
    return copies;
  }
  const pid_t self = ::getpid();
  const uid_t user = ::getuid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return copies;
  }
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) {
      continue;
    }
    const std::string folder = std::string("/proc/") + entry->d_name;
    struct stat owner;
    if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid != user) {
      continue;
    }
    if (ProgramOf(pid) != program.native()) {
      continue;
    }
    // Held now, and its program checked again through the hold: the id may have changed hands
    // between the two reads.
    BASProcessHandle copy = BASProcessHandle::Open(pid);
    if (copy.Valid() && copy.Program() == program.native()) {
      copies.push_back(std::move(copy));
    }
  }
  ::closedir(proc);
  return copies;
}

std::vector<long> BASProcess::EndPolitely(const std::vector<BASProcessHandle>& processes,
                                          int64_t timeoutMs) {
  for (const BASProcessHandle& process : processes) {
    process.AskToEnd();
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
  std::vector<const BASProcessHandle*> running;
  for (const BASProcessHandle& process : processes) {
    running.push_back(&process);
  }
  for (;;) {
    // Gone, or (when it is our own child) a zombie: either way it has ended.
    std::erase_if(running, [](const BASProcessHandle* process) { return process->HasEnded(); });
    if (running.empty() || Clock::now() >= deadline) {
      std::vector<long> left;
      for (const BASProcessHandle* process : running) {
        left.push_back(process->Pid());
      }
      return left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
