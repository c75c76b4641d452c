// The crash filter: fatal signals write a small text dump and then end the process as they
// would have without us.
//
// Everything the handler needs is prepared when the filter is installed (the dump path as
// bytes, the alternate stack, the unwinder already loaded, the reporter's argument vectors), so
// that in signal context only async-signal-safe calls remain: open, write, close,
// backtrace_symbols_fd, _Fork, sigprocmask, execve, _exit, sigaction, raise.
#include "marrow/dbg_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "marrow/crash_internal.h"
#include "marrow/text_internal.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kMaxPath = 4096;
constexpr int kMaxFrames = 64;

char g_dump_path[kMaxPath];  // NUL-terminated UTF-8; written before the handlers exist
std::atomic<bool> g_dumping{false};

// The reporter's two argument vectors (the second ends with "--quiet"), pointing into one
// buffer. Written by SetReporter before a crash can need them; read only by the handler.
constexpr size_t kMaxReporterText = 16 * 1024;
constexpr size_t kMaxReporterArguments = 32;
char g_reporter_text[kMaxReporterText];
char* g_reporter_argv[kMaxReporterArguments + 3];
char* g_reporter_quiet_argv[kMaxReporterArguments + 3];
std::atomic<bool> g_reporter_set{false};
std::atomic<bool> g_shutdown_begun{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void WriteText(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      return;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Formats an unsigned number into buffer (async-signal-safe; no printf).
const char* FormatNumber(uint64_t value, unsigned base, char* buffer, size_t size) {
  char* p = buffer + size - 1;
  *p = '\0';
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && p > buffer);
  return p;
}

// Starts the reporter in a child of its own; the crashed process does not wait for it. The child
// leaves the handler's blocked signals behind (a mask survives execve) and never returns here.
void StartReporter(int signal) {
  if (!g_reporter_set.load()) {
    return;
  }
  char* const* argv = g_shutdown_begun.load() ? g_reporter_quiet_argv : g_reporter_argv;
  const pid_t child = ::_Fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
  }
  (void)signal;
}

extern "C" void OnFatalSignal(int signal, siginfo_t* info, void* /*context*/) {
  // Only the first crashing thread writes the dump; others go straight to the default action.
  if (!g_dumping.exchange(true) && g_dump_path[0] != '\0') {
    const int fd = ::open(g_dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char number[32];
      WriteText(fd, "signal ");
      WriteText(fd, FormatNumber(static_cast<uint64_t>(signal), 10, number, sizeof(number)));
      WriteText(fd, "\ncode ");
      WriteText(fd, FormatNumber(static_cast<uint64_t>(static_cast<uint32_t>(info->si_code)), 10,
                                 number, sizeof(number)));
      WriteText(fd, "\naddress 0x");
      WriteText(
          fd, FormatNumber(reinterpret_cast<uintptr_t>(info->si_addr), 16, number, sizeof(number)));
      WriteText(fd, "\npid ");
      WriteText(fd, FormatNumber(static_cast<uint64_t>(::getpid()), 10, number, sizeof(number)));
      WriteText(fd, "\nbacktrace:\n");
      void* frames[kMaxFrames];
      const int count = ::backtrace(frames, kMaxFrames);
      ::backtrace_symbols_fd(frames, count, fd);
      ::close(fd);
    }
    StartReporter(signal);
  }
  // Default action on return: the signal is blocked while we run, so raise leaves it pending
  // and it is delivered (core, exit status) as soon as the handler returns. A fault that came
  // from an instruction would also recur by itself.
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// One thread's alternate signal stack; switched off before its memory goes at thread end.
class AlternateStack {
 public:
  AlternateStack() {
    stack_t current = {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
      return;  // the thread has one already (ours or somebody else's)
    }
    const size_t size = 64 * 1024 + static_cast<size_t>(SIGSTKSZ);
    memory_ = std::malloc(size);
    if (memory_ == nullptr)
      return;
    stack_t stack = {};
    stack.ss_sp = memory_;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
      std::free(memory_);
      memory_ = nullptr;
    }
  }
  ~AlternateStack() {
    if (memory_ == nullptr)
      return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory_);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  void* memory_ = nullptr;
};

}  // namespace

void marrow::EnsureAlternateSignalStack() {
  static thread_local AlternateStack stack;
}

void BASDbgReport::RegisterCrashFilter(const wchar_t* dumpPath, WarningCallback warning,
                                       AttachmentCallback attachment) {
  const std::string path = dumpPath != nullptr ? marrow::WideToUtf8(dumpPath) : std::string();
  if (path.empty() || path.size() >= kMaxPath) {
    LOG(ERROR) << "crash filter not installed: unusable dump path \"" << path << "\"";
    return;
  }
  std::memcpy(g_dump_path, path.c_str(), path.size() + 1);
  // The callbacks belong to the reporter process (RunReporter), which gets its own.
  (void)warning;
  (void)attachment;

  // The first backtrace() loads the unwinder (dlopen, malloc): do it now, not in a crash.
  void* warm_up[4];
  ::backtrace(warm_up, 4);

  marrow::EnsureAlternateSignalStack();

  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal : kFatalSignals) {
    ::sigaction(signal, &action, nullptr);
  }
}

bool BASDbgReport::SetReporter(const std::string& program,
                               const std::vector<std::string>& arguments) {
  if (program.empty() || program[0] != '/' || ::access(program.c_str(), X_OK) != 0) {
    LOG(ERROR) << "crash reporter not set: \"" << program << "\" is not an executable program";
    return false;
  }
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  texts.emplace_back("--quiet");
  size_t bytes = 0;
  for (const std::string& text : texts) {
    bytes += text.size() + 1;
  }
  if (texts.size() > kMaxReporterArguments + 2 || bytes > kMaxReporterText) {
    LOG(ERROR) << "crash reporter not set: its arguments are too long";
    return false;
  }
  g_reporter_set.store(false);
  char* next = g_reporter_text;
  const size_t last = texts.size() - 1;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(next, texts[i].c_str(), texts[i].size() + 1);
    if (i < last) {
      g_reporter_argv[i] = next;
    }
    g_reporter_quiet_argv[i] = next;
    next += texts[i].size() + 1;
  }
  g_reporter_argv[last] = nullptr;
  g_reporter_quiet_argv[last + 1] = nullptr;
  g_reporter_set.store(true);
  return true;
}

void BASDbgReport::NoteShutdownBegun() {
  g_shutdown_begun.store(true);
}
