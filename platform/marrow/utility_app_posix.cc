// The running program, the product tree, task ids and the desktop opener.
#include "marrow/utility_app.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "marrow/dynamic_library.h"
#include "marrow/posix_internal.h"
#include "marrow/process.h"
#include "marrow/text_internal.h"
#include "marrow/thread_annotations.h"

namespace marrow {

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return std::string();
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), size_t(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in buffer.
  const char* text = ::strerror_r(error, buffer, sizeof(buffer));
  return text != nullptr ? text : "unknown error";
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    // Linux closes the descriptor even when close reports EINTR; never retry.
    ::close(fd_);
  }
  fd_ = fd;
}

}  // namespace marrow

namespace {

// The host's own module handle: the address of this object, fixed and non-null, and never a
// value dlopen can return.
const char kHostModuleTag = 0;

Mutex g_root_mutex;
std::string g_root_override GUARDED_BY(g_root_mutex);  // UTF-8, ends with '/'

std::string ProductRoot() {
  {
    MutexLock lock(g_root_mutex);
    if (!g_root_override.empty())
      return g_root_override;
  }
  const char* env = std::getenv("OSTREVAN_PRODUCT_ROOT");
  if (env != nullptr && env[0] != '\0') {
    return marrow::WithTrailingSeparator(env);
  }
  std::string bin = marrow::FolderOf(marrow::ExecutablePath());  // ".../bin/"
  if (bin.size() < 2)
    return std::string();
  return marrow::FolderOf(bin.substr(0, bin.size() - 1));
}

wchar_t* FolderCopy(const std::string& folder) {
  if (folder.empty())
    return nullptr;
  return marrow::WideHeapCopy(marrow::Utf8ToWide(folder));
}

}  // namespace

wchar_t* BASUtilityApp::GetAppModule() {
  const std::string path = marrow::ExecutablePath();
  if (path.empty())
    return nullptr;
  return marrow::WideHeapCopy(marrow::Utf8ToWide(path));
}

wchar_t* BASUtilityApp::GetDllModuleDir(void* moduleHandle) {
  if (moduleHandle == nullptr || moduleHandle == GetHostModuleHandle()) {
    return FolderCopy(marrow::FolderOf(marrow::ExecutablePath()));
  }
  return FolderCopy(marrow::FolderOf(BASDynamicLibrary::PathOf(moduleHandle)));
}

wchar_t* BASUtilityApp::GetProductInstallDir() {
  return FolderCopy(ProductRoot());
}

wchar_t* BASUtilityApp::GetProductBinDir() {
  const std::string root = ProductRoot();
  return root.empty() ? nullptr : FolderCopy(root + "bin/");
}

wchar_t* BASUtilityApp::GetProductPluginsDir() {
  const std::string root = ProductRoot();
  return root.empty() ? nullptr : FolderCopy(root + "plugins/");
}

void BASUtilityApp::SetProductInstallDir(const wchar_t* root) {
  std::string value = root != nullptr ? marrow::WideToUtf8(root) : std::string();
  MutexLock lock(g_root_mutex);
  g_root_override = marrow::WithTrailingSeparator(std::move(value));
}

void* BASUtilityApp::GetHostModuleHandle() {
  return const_cast<char*>(&kHostModuleTag);
}

uint64_t BASUtilityApp::GetTaskId() {
  static std::atomic<uint64_t> counter{0};
  uint64_t id;
  do {
    id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);  // after a wrap-around; 0 means "no task"
  return id;
}

bool BASUtilityApp::OpenUrl(const char* url) {
  if (url == nullptr || url[0] == '\0')
    return false;
  return BASProcess::Start({"xdg-open", url});
}

bool BASUtilityApp::OpenFolder(const wchar_t* folder) {
  if (folder == nullptr || folder[0] == L'\0')
    return false;
  // An absolute path cannot be mistaken for an option of the opener.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(marrow::WideToUtf8(folder), ec);
  if (ec)
    return false;
  return BASProcess::Start({"xdg-open", path.string()});
}
