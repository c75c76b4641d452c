#include "ostrevan/host_settings.h"

#include <deque>
#include <map>
#include <string_view>

#include "marrow/thread_annotations.h"
#include "marrow/user_defaults.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"

namespace ostrevan {
namespace {

constexpr wchar_t kNoPath[] = L"";
constexpr char kNoUrl[] = "";

struct State {
  Mutex mutex;
  // Texts handed out live in the arenas: a deque never moves its elements, and nothing is
  // removed from it.
  std::wstring hostSettingsFile GUARDED_BY(mutex);
  bool startedWithHostSettingsFile GUARDED_BY(mutex) = false;
  std::deque<std::wstring> pathArena GUARDED_BY(mutex);
  const wchar_t* androidServerPath GUARDED_BY(mutex) = kNoPath;
  const wchar_t* androidServicePath GUARDED_BY(mutex) = kNoPath;
  std::deque<std::string> urlArena GUARDED_BY(mutex);
  std::map<std::string, const char*, std::less<>> urls GUARDED_BY(mutex);
  int32_t productType GUARDED_BY(mutex) = 0;
};

State& TheState() {
  // Never destroyed: modules may still ask for paths while the host's statics are torn down.
  static State* state = new State;
  return *state;
}

}  // namespace

bool LoadHostSettings(const std::wstring& file) {
  State& state = TheState();
  {
    MutexLock lock(state.mutex);
    state.hostSettingsFile = file;
    state.startedWithHostSettingsFile = true;
    state.androidServerPath = kNoPath;
    state.androidServicePath = kNoPath;
  }
  if (!BASUserDefaults::InitUserDefaults("HOST", file.c_str())) {
    return false;
  }
  const BASUserDefaults* host = BASUserDefaults::GetUserDefaults("HOST");
  if (host == nullptr || !host->HasMember("ANDROID_SERVER_PATH")) {
    return true;
  }
  const std::wstring server = BASUtilityString::ToWide(host->GetString("ANDROID_SERVER_PATH"));
  const std::wstring service = BASUtilityString::ToWide(host->GetString("ANDROID_SERVICE_PATH"));
  if (BASUtilityFile::IsFileExist(server.c_str()) && BASUtilityFile::IsFileExist(service.c_str())) {
    MutexLock lock(state.mutex);
    state.androidServerPath = state.pathArena.emplace_back(server).c_str();
    state.androidServicePath = state.pathArena.emplace_back(service).c_str();
  }
  return true;
}

void SetHostSettingsFile(const std::wstring& file) {
  State& state = TheState();
  MutexLock lock(state.mutex);
  state.hostSettingsFile = file;
}

std::wstring HostSettingsFile() {
  State& state = TheState();
  MutexLock lock(state.mutex);
  return state.hostSettingsFile;
}

bool StartedWithHostSettingsFile() {
  State& state = TheState();
  MutexLock lock(state.mutex);
  return state.startedWithHostSettingsFile;
}

const wchar_t* AndroidServerPath() {
  State& state = TheState();
  MutexLock lock(state.mutex);
  return state.androidServerPath;
}

const wchar_t* AndroidServicePath() {
  State& state = TheState();
  MutexLock lock(state.mutex);
  return state.androidServicePath;
}

bool LoadOptionSet(const std::wstring& file) {
  if (!BASUserDefaults::InitUserDefaults("url", file.c_str())) {
    return false;
  }
  const BASUserDefaults* options = BASUserDefaults::GetUserDefaults("url");
  if (options == nullptr) {
    return false;
  }
  State& state = TheState();
  MutexLock lock(state.mutex);
  for (const char* key : kUrlKeys) {
    state.urls[key] = state.urlArena.emplace_back(options->GetString(key)).c_str();
  }
  state.productType = options->GetInt("product:type");
  return true;
}

const char* FindUrl(const char* key) {
  if (key == nullptr) {
    return kNoUrl;
  }
  State& state = TheState();
  MutexLock lock(state.mutex);
  const auto found = state.urls.find(std::string_view(key));
  return found != state.urls.end() ? found->second : kNoUrl;
}

int32_t ProductType() {
  State& state = TheState();
  MutexLock lock(state.mutex);
  return state.productType;
}

void ResetHostSettingsForTesting() {
  State& state = TheState();
  MutexLock lock(state.mutex);
  state.hostSettingsFile.clear();
  state.startedWithHostSettingsFile = false;
  state.androidServerPath = kNoPath;
  state.androidServicePath = kNoPath;
  state.urls.clear();
  state.productType = 0;
}

}  // namespace ostrevan
