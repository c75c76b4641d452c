#include "cli_host.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "marrow/owned_text.h"
#include "marrow/task.h"
#include "marrow/thread_annotations.h"
#include "marrow/user_defaults.h"
#include "marrow/utility_app.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/host_lifecycle.h"
#include "ostrevan/host_logging.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/manifest.h"
#include "ostrevan/module_abi.h"
#include "ostrevan/plugin_loader.h"
#include "ostrevan/product_identity.h"

namespace ostrevan::cli {
namespace {

// The exit status of a process ended by an interrupt (the shells' 128 + SIGINT).
constexpr int kInterruptedExit = 130;

// The request whose answers are wanted. Deliveries hold the mutex while the handler runs, so
// handler calls never overlap and the request cannot end under a running handler.
struct Listener {
  std::string taskId;
  const AnswerHandler* handler = nullptr;
  int answers = 0;
};
Mutex g_listenerMutex;
Listener* g_listener GUARDED_BY(g_listenerMutex) = nullptr;

// The running request's task, for the interrupt handler.
Mutex g_runningMutex;
std::shared_ptr<DhTask> g_runningTask GUARDED_BY(g_runningMutex);
bool g_stopRequested GUARDED_BY(g_runningMutex) = false;
std::atomic<int> g_interrupts{0};

// Receives every module message; keeps the results of the running request's task. Requests
// for the phone or for programs ("LIBPLATFORM_DO_ADB_COMMAND" and the like) are left
// unanswered: that is the Android bridge module's business.
void ReceiveModuleMessage(CommandMessage* message) {
  if (message->text == nullptr || std::strcmp(message->text, fernhook::kSubSendResult) != 0 ||
      message->taskId == nullptr || message->payload == nullptr) {
    return;
  }
  MutexLock lock(g_listenerMutex);
  if (g_listener == nullptr || g_listener->taskId != message->taskId) {
    return;
  }
  // JSON text, NUL-terminated (a status reply also states its length).
  const char* text = static_cast<const char*>(message->payload);
  ++g_listener->answers;
  try {
    (*g_listener->handler)(std::string_view(text, std::strlen(text)));
  } catch (const std::exception& e) {
    LOG(ERROR) << "Handling an answer failed: " << e.what();
  }
}

// Runs on the base library's watcher thread, not in signal context.
void OnInterrupt() {
  const int count = ++g_interrupts;
  std::shared_ptr<DhTask> task;
  {
    MutexLock lock(g_runningMutex);
    task = g_runningTask;
    if (task != nullptr && count == 1) {
      g_stopRequested = true;
    }
  }
  if (task == nullptr || count > 1) {
    std::fflush(stdout);
    std::fputs("\nostrevan-cli: interrupted\n", stderr);
    std::_Exit(kInterruptedExit);
  }
  task->status = kDhTaskStatusStop;
  std::fputs(
      "\nostrevan-cli: asked the running command to stop; press Ctrl-C again to quit at once\n",
      stderr);
}

void StartLogging(bool verbose) {
  StartHostLogging("ostrevan-cli");
  if (verbose) {
    FLAGS_logtostderr = true;
    return;
  }
  UseProductLogFolder();
}

}  // namespace

CliHost::~CliHost() {
  if (!started_) {
    return;
  }
  BASUtilitySys::SetInterruptHandler({});
  EndHostPools();
  LOG(INFO) << "OnDestroy";
  google::ShutdownGoogleLogging();
}

bool CliHost::Start(const HostOptions& options, std::string* error, std::string* warning) {
  StartHostPools();
  started_ = true;

  if (!options.productRoot.empty()) {
    BASUtilityApp::SetProductInstallDir(BASUtilityString::ToWide(options.productRoot).c_str());
  }
  StartLogging(options.verbose);

  const std::wstring install = BASTakeWide(BASUtilityApp::GetProductInstallDir());
  const std::wstring manifestFile = install + L"ApplicationManifest.json";
  if (!BASUserDefaults::InitUserDefaults("ApplicationManifest", manifestFile.c_str())) {
    *error = "no readable application manifest at " + BASUtilityString::ToUtf8(manifestFile) +
             " (give the product tree with --product-root)";
    return false;
  }
  const std::wstring optionFile = install + L"Option.json";
  if (BASUtilityFile::IsFileExist(optionFile.c_str())) {
    LoadOptionSet(optionFile);
  }
  if (!options.settingsFile.empty() &&
      !LoadHostSettings(BASUtilityString::ToWide(options.settingsFile))) {
    *warning = "cannot load the settings file " + options.settingsFile + "; going on without it";
  }
  if (!LoadManifestModules()) {
    *error = "the application manifest " + BASUtilityString::ToUtf8(manifestFile) +
             " is not usable (its \"windows::version\" must be 1)";
    return false;
  }
  RegisterHostCommand(fernhook::kCommandPluginReceive, &ReceiveModuleMessage);
  BASUtilitySys::SetInterruptHandler(&OnInterrupt);
  return true;
}

bool CliHost::IsModuleLoaded(const char* id) {
  return FindPlugin(id) != nullptr;
}

RequestResult RunRequest(const std::string& command, const std::string& params, bool withTask,
                         const AnswerHandler& onAnswer) {
  auto task = std::make_shared<DhTask>();
  task->SetTaskId(BASUtilityApp::GetTaskId());
  // The event is only a registry: the backend finds the task by its id, the work runs here, on
  // this thread, inside the send. Without a task the id is fresh and names nothing.
  std::shared_ptr<DhTaskEvent> event;
  if (withTask) {
    event = DhTaskSchedular::Get()->RegisterLoneTask(task);
    task->status = kDhTaskStatusRunning;
  }

  Listener listener;
  listener.taskId = task->GetTaskId();
  listener.handler = &onAnswer;
  {
    MutexLock lock(g_listenerMutex);
    g_listener = &listener;
  }
  {
    MutexLock lock(g_runningMutex);
    g_runningTask = task;
    g_stopRequested = false;
  }

  // The parameter text is the command's payload: UTF-8 JSON, NUL-terminated.
  std::string payload = params;
  CommandMessage message;
  std::memset(&message, 0, sizeof(message));
  message.command = command.c_str();
  message.taskId = listener.taskId.c_str();
  message.payload = payload.data();
  message.payloadLength = static_cast<int64_t>(payload.size());
  SendHostCommand(&message);
  // The parameters may hold a key; this copy is not left behind in freed memory.
  std::fill(payload.begin(), payload.end(), '\0');

  RequestResult result;
  {
    MutexLock lock(g_listenerMutex);
    g_listener = nullptr;
    result.answers = listener.answers;
  }
  {
    MutexLock lock(g_runningMutex);
    g_runningTask.reset();
    result.stopRequested = g_stopRequested;
  }
  if (event != nullptr) {
    DhTaskSchedular::Get()->UnregisterTaskEvent(event);
  }
  LOG(INFO) << "Request " << command << " (task " << listener.taskId << ") ended with "
            << result.answers << " answers" << (result.stopRequested ? ", stop requested" : "");
  return result;
}

bool WasInterrupted() {
  return g_interrupts.load() > 0;
}

}  // namespace ostrevan::cli
