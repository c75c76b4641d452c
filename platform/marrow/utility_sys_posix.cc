// System folders, local time, byte order and the interrupt watcher.
#include "marrow/utility_sys.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>

#include "marrow/posix_internal.h"
#include "marrow/text_internal.h"
#include "marrow/thread_annotations.h"
#include "marrow/utility_file.h"

namespace {

// An environment folder as the freedesktop rules take it: set, not empty and absolute.
std::string AbsoluteEnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/')
    return std::string();
  return marrow::WithTrailingSeparator(value);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return std::string();
}

std::string TempFolder() {
  std::string folder = AbsoluteEnvFolder("TMPDIR");
  return folder.empty() ? std::string("/tmp/") : folder;
}

wchar_t* WideFolder(const std::string& folder) {
  if (folder.empty())
    return nullptr;
  return marrow::WideHeapCopy(marrow::Utf8ToWide(folder));
}

// Interrupt watcher: the signal handler only writes a byte into a pipe; a plain thread reads it
// and calls the handler, which may then do anything (lock, log, post to the UI thread).
struct InterruptState {
  Mutex mutex;
  std::function<void()> handler GUARDED_BY(mutex);
  bool installed GUARDED_BY(mutex) = false;  // our signal actions are in place
  bool watcher_started GUARDED_BY(mutex) = false;
  struct sigaction previous_int;
  struct sigaction previous_term;
};

// Never destroyed: the watcher thread and a late signal may still touch them at exit.
InterruptState* g_interrupt = new InterruptState;
int g_interrupt_pipe[2] = {-1, -1};

extern "C" void OnInterruptSignal(int /*signal*/) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

void WatchInterrupts() {
  for (;;) {
    char byte;
    const ssize_t n = ::read(g_interrupt_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    std::function<void()> handler;
    {
      MutexLock lock(g_interrupt->mutex);
      handler = g_interrupt->handler;
    }
    if (!handler)
      continue;
    try {
      handler();
    } catch (const std::exception& e) {
      LOG(ERROR) << "interrupt handler threw: " << e.what();
    } catch (...) {
      LOG(ERROR) << "interrupt handler threw";
    }
  }
}

}  // namespace

wchar_t* BASUtilitySys::GetAppDataDir() {
  std::string folder = AbsoluteEnvFolder("XDG_CONFIG_HOME");
  if (folder.empty()) {
    const std::string home = HomeFolder();
    if (home.empty())
      return nullptr;
    folder = marrow::WithTrailingSeparator(home) + ".config/";
  }
  return WideFolder(folder);
}

std::string BASUtilitySys::GetUserIdText() {
  return std::to_string(::getuid());
}

void BASUtilitySys::KeepNewFilesPrivate() {
  ::umask(077);
}

wchar_t* BASUtilitySys::GetTempDir() {
  return WideFolder(TempFolder());
}

wchar_t* BASUtilitySys::GetRuntimeDir() {
  std::string folder = AbsoluteEnvFolder("XDG_RUNTIME_DIR");
  if (!folder.empty())
    return WideFolder(folder);

  // A folder of our own under the shared temporary folder, where anyone may have taken the
  // name first: CreatePrivateDirectory accepts only a real folder of ours.
  folder = TempFolder() + "ostrevan-" + GetUserIdText();
  if (!BASUtilityFile::CreatePrivateDirectory(marrow::Utf8ToWide(folder).c_str())) {
    return nullptr;
  }
  return WideFolder(folder + "/");
}

wchar_t* BASUtilitySys::GetDocumentsDir() {
  std::string folder = AbsoluteEnvFolder("XDG_DOCUMENTS_DIR");
  if (!folder.empty())
    return WideFolder(folder);
  const std::string home = HomeFolder();
  if (home.empty())
    return nullptr;

  // user-dirs.dirs holds shell-style lines: XDG_DOCUMENTS_DIR="$HOME/Documents" (a value is
  // either "$HOME/..." or absolute). Only that form is read; nothing is expanded otherwise.
  std::string config = AbsoluteEnvFolder("XDG_CONFIG_HOME");
  if (config.empty())
    config = marrow::WithTrailingSeparator(home) + ".config/";
  std::ifstream dirs(config + "user-dirs.dirs");
  std::string line;
  const std::string kKey = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.compare(0, kKey.size(), kKey) != 0)
      continue;
    const size_t end = line.find('"', kKey.size());
    if (end == std::string::npos)
      break;
    std::string value = line.substr(kKey.size(), end - kKey.size());
    if (value.compare(0, 5, "$HOME") == 0)
      value = home + value.substr(5);
    // A documents entry equal to the home folder means "disabled" to the XDG tools.
    if (!value.empty() && value[0] == '/' &&
        marrow::WithTrailingSeparator(value) != marrow::WithTrailingSeparator(home)) {
      folder = marrow::WithTrailingSeparator(value);
    }
    break;
  }
  if (folder.empty())
    folder = marrow::WithTrailingSeparator(home) + "Documents/";
  return WideFolder(folder);
}

long BASUtilitySys::GetProcessId() {
  return static_cast<long>(::getpid());
}

size_t BASUtilitySys::GetNowDateTime(char* buffer, size_t size, const char* pattern) {
  if (buffer == nullptr || size == 0)
    return 0;
  buffer[0] = '\0';
  if (pattern == nullptr)
    return 0;
  const time_t now = ::time(nullptr);
  struct tm local;
  if (::localtime_r(&now, &local) == nullptr)
    return 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const size_t written = ::strftime(buffer, size, pattern, &local);  // the caller's pattern
#pragma GCC diagnostic pop
  if (written == 0)
    buffer[0] = '\0';  // too small: the contents are undefined
  return written;
}

bool BASUtilitySys::IsLittleEndian() {
  return std::endian::native == std::endian::little;
}

bool BASUtilitySys::IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

void BASUtilitySys::SetInterruptHandler(std::function<void()> handler) {
  MutexLock lock(g_interrupt->mutex);
  g_interrupt->handler = std::move(handler);
  if (!g_interrupt->handler) {
    if (g_interrupt->installed) {
      ::sigaction(SIGINT, &g_interrupt->previous_int, nullptr);
      ::sigaction(SIGTERM, &g_interrupt->previous_term, nullptr);
      g_interrupt->installed = false;
    }
    return;
  }
  if (!g_interrupt->watcher_started) {
    if (::pipe2(g_interrupt_pipe, O_CLOEXEC) != 0) {
      LOG(ERROR) << "cannot create the interrupt pipe: " << marrow::ErrnoText(errno);
      return;
    }
    // A full pipe only drops repeated requests; the handler must never block.
    ::fcntl(g_interrupt_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(WatchInterrupts).detach();
    g_interrupt->watcher_started = true;
  }
  if (!g_interrupt->installed) {
    struct sigaction action = {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_interrupt->previous_int);
    ::sigaction(SIGTERM, &action, &g_interrupt->previous_term);
    g_interrupt->installed = true;
  }
}
