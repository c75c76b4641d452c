/*
 * Wraps the host's command bus in plain functions. Each call fills a CommandMessage, Send stamps
 * it with the registered module handle, and any answer is read back from the same message once
 * Send returns. Backend commands go through RunBackendText. It registers a task and records the
 * caller's handler in gWaiting under the task id, so RouteModuleMessage can deliver results that
 * arrive during the send; afterwards it removes the entry and wipes the parameters.
 * SetBackendStopped takes the same mutex, so closing the window can stop every call in flight. The
 * progress dialog's early-close action is held in gProgressClosedEarly between StartProgress and
 * FinishProgress or the dialog's close.
 */
#include "bus.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <wx/font.h>
#include <wx/string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "marrow/json_util.h"
#include "marrow/owned_text.h"
#include "marrow/small_text.h"
#include "marrow/task.h"
#include "marrow/utility_app.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/phone_requests.h"
#include "ostrevan/platform_commands.h"
#include "pane/dispatch_queue.h"

namespace workspace {
namespace {

// Written once by RegisterModule, before any command arrives; only read afterwards.
PluginRegistration* gRegistration = nullptr;

// The calls waiting for answers, by task id.
std::mutex gWaitingMutex;
// One call in flight: the handler is borrowed from the RunBackendText caller and is only valid
// while that call blocks in Send; the task is kept so SetBackendStopped can mark it.
struct Waiting {
  const AnswerTextHandler* handler;
  std::shared_ptr<DhTask> task;
};
// Keyed by the task id text that RunBackendText also puts in the outgoing message, which is how
// RouteModuleMessage matches a result to its caller.
std::map<std::string, Waiting> gWaiting;
// Set while the window closes (guarded by gWaitingMutex, so that no call slips in between the
// check and the table).
bool gStopped = false;

// The progress dialog's early-close action of the current run.
std::mutex gProgressMutex;
// Empty when no run is in progress or the action has already been taken; replaced by each
// StartProgress.
std::function<void()> gProgressClosedEarly;

// The host's callback for the dialog closing early; both arguments are ignored.
void ProgressClosed(intptr_t, intptr_t) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(gProgressMutex);
    // Swapping takes the action out under the lock, so it runs at most once even if the host calls
    // back again. It also runs outside the lock, so the action may itself call StartProgress or
    // FinishProgress without deadlocking.
    action.swap(gProgressClosedEarly);
  }
  if (action)
    action();
}

std::wstring TakeWide(const wchar_t* text) {
  return BASTakeWide(const_cast<wchar_t*>(text));
}

// Converts the host's wide folder text to UTF-8 and makes sure it ends with a separator, so
// callers can append file names directly.
std::string FolderWithSeparator(const std::wstring& folder) {
  return BASWithTrailingSeparator(wxString(folder).utf8_string());
}

// Trampoline the host calls with the person's choice; any nonzero value counts as accepted.
void AnswerCall(void* context, int32_t accepted) {
  (*static_cast<std::function<void(bool)>*>(context))(accepted != 0);
}

// Frees the std::function that Confirm allocated as the callable's context.
void AnswerRelease(void* context) {
  delete static_cast<std::function<void(bool)>*>(context);
}

// Shared by NotifyProgress and FinishProgress; `errors` travels in the message's result field.
void SendProgress(const char* command, int64_t done, int64_t total, int64_t errors,
                  const std::wstring& text) {
  std::wstring copy = text;  // the host copies it during the send
  CommandMessage message{};
  message.command = command;
  message.progressDone = done;
  message.progressTotal = total;
  message.result = errors;
  // An empty text is sent as null rather than as a pointer to an empty buffer.
  message.object = copy.empty() ? nullptr : copy.data();
  Send(&message);
}

}  // namespace

void SetRegistration(PluginRegistration* registration) {
  gRegistration = registration;
}

void Send(CommandMessage* message) {
  // With no registration yet, or no send entry, the message is dropped and its answer fields keep
  // the zeroed values. That is why each getter below falls back to a default.
  if (gRegistration == nullptr || gRegistration->sendEntry == nullptr)
    return;
  message->sender = gRegistration->moduleHandle;
  gRegistration->sendEntry(message);
}

void RouteModuleMessage(const CommandMessage* message) {
  // Only send-result messages that carry both a task id and a payload are routed; any other
  // message is ignored here.
  if (message->text == nullptr || std::strcmp(message->text, fernhook::kSubSendResult) != 0 ||
      message->taskId == nullptr || message->payload == nullptr)
    return;
  // Delivered on the thread that sent the command, inside RunBackend's send, so the handler is
  // still alive; the lock only guards the table.
  const AnswerTextHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    const auto found = gWaiting.find(message->taskId);
    if (found == gWaiting.end())
      return;
    // The handler pointer is copied under the lock and called after it is released, so a handler
    // that runs for a long time does not block other threads registering calls.
    handler = found->second.handler;
  }
  (*handler)(std::string_view(static_cast<const char*>(message->payload)));
}

void RunBackend(const char* command, std::string* params, const AnswerHandler& onAnswer,
                const std::function<void(std::shared_ptr<DhTask>)>& onTask) {
  RunBackendText(
      command, params,
      [&onAnswer](std::string_view text) {
        // Each answer text is parsed on its own; a text that fails to parse is dropped without
        // reaching onAnswer.
        rapidjson::Document answer;
        answer.Parse(text.data(), text.size());
        if (!answer.HasParseError())
          onAnswer(answer);
      },
      onTask);
}

void RunBackendText(const char* command, std::string* params, const AnswerTextHandler& onAnswer,
                    const std::function<void(std::shared_ptr<DhTask>)>& onTask) {
  // A fresh task per command, with its id from the utility app, so concurrent commands never share
  // an entry in gWaiting.
  auto task = std::make_shared<DhTask>();
  task->SetTaskId(BASUtilityApp::GetTaskId());
  const std::string taskId = task->GetTaskId();
  // Running before it is in the table, where SetBackendStopped may set it to stop.
  task->status = kDhTaskStatusRunning;
  {
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    // Once stopped, the command is not sent and onTask is never called, but params are still
    // wiped, as on the normal path.
    if (gStopped) {
      std::fill(params->begin(), params->end(), '\0');
      params->clear();
      return;
    }
    // Registered before Send, because results are delivered during the send and must find their
    // handler already in the table.
    gWaiting[taskId] = Waiting{&onAnswer, task};
  }
  // The scheduler event is held only for the duration of the send and is unregistered after the
  // table entry is gone.
  std::shared_ptr<DhTaskEvent> event = DhTaskSchedular::Get()->RegisterLoneTask(task);
  if (onTask)
    onTask(task);
  CommandMessage message{};
  message.command = command;
  message.taskId = taskId.c_str();
  message.payload = params->data();
  message.payloadLength = static_cast<int64_t>(params->size());
  // Blocks until the backend has delivered all its answers through RouteModuleMessage.
  Send(&message);
  {
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    // Removed before returning, because the stored handler pointer refers to the caller's
    // onAnswer, which may not outlive this call.
    gWaiting.erase(taskId);
  }
  DhTaskSchedular::Get()->UnregisterTaskEvent(event);
  // Overwriting before clear wipes the bytes themselves; clear alone would leave them in the
  // buffer.
  std::fill(params->begin(), params->end(), '\0');
  params->clear();
}

SingleAnswer AskSingle(const char* command, std::string params) {
  SingleAnswer single;
  RunBackend(command, &params, [&single](const rapidjson::Value& answer) {
    // Only answers whose stage member is 0 count; a missing stage reads as -1 and is skipped. If
    // several stage-0 answers arrive, the last one's status wins.
    if (MemberInt(answer, fernhook::kMemberStage, -1) != 0)
      return;
    single.status = MemberInt(answer, fernhook::kMemberStatus, 0);
    const auto result = answer.FindMember(fernhook::kMemberResult);
    if (result != answer.MemberEnd())
      single.result.CopyFrom(result->value, single.result.GetAllocator());
  });
  return single;
}

void SetBackendStopped(bool stopped) {
  std::lock_guard<std::mutex> lock(gWaitingMutex);
  gStopped = stopped;
  if (!stopped)
    return;
  // Marks every registered call. Because the lock is shared with RunBackendText, each call has
  // either already been registered and is stopped here, or it will see gStopped and never send.
  for (auto& [taskId, waiting] : gWaiting)
    waiting.task->status = kDhTaskStatusStop;
}

std::string JsonParams(std::initializer_list<std::pair<const char*, std::string_view>> members) {
  return AssJsonUtil::ParamsText(members);
}

std::optional<std::vector<Phone>> ListPhones() {
  {
    // The stop flag is checked up front, like RunBackendText, but the phone request does not go
    // through gWaiting.
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    if (gStopped)
      return std::nullopt;
  }
  PhoneListRequest request{};
  CommandMessage message{};
  message.command = fernhook::kCommandPluginReceive;
  message.text = OSTREVAN_REQUEST_LIST_PHONES;
  message.payload = &request;
  Send(&message);
  std::string text;
  // The bridge's text is copied before the bridge's own release function is called on it, so the
  // list can be parsed after the buffer is gone.
  if (request.phones.text != nullptr)
    text.assign(request.phones.text, request.phones.length);
  if (request.phones.release != nullptr)
    request.phones.release(request.phones.text);
  // A zero result means the bridge did not answer, which differs from an empty array (an empty
  // vector).
  if (message.result == 0)
    return std::nullopt;
  rapidjson::Document list;
  list.Parse(text.c_str());
  // Anything but a JSON array is treated as no answer; inside the array, entries that are not
  // objects are skipped.
  if (list.HasParseError() || !list.IsArray())
    return std::nullopt;
  std::vector<Phone> phones;
  for (const rapidjson::Value& entry : list.GetArray()) {
    if (!entry.IsObject())
      continue;
    Phone phone;
    auto member = [&entry](const char* name) {
      const auto found = entry.FindMember(name);
      return found != entry.MemberEnd() && found->value.IsString()
                 ? std::string(found->value.GetString(), found->value.GetStringLength())
                 : std::string();
    };
    phone.serial = member("serial");
    phone.state = member("state");
    phone.name = member("name");
    // Entries without a serial are dropped; missing or non-string state and name become empty
    // strings.
    if (!phone.serial.empty())
      phones.push_back(std::move(phone));
  }
  return phones;
}

float DisplayScale() {
  CommandMessage message{};
  message.command = ostrevan::kGetDpiScalePercentCommand;
  Send(&message);
  // Null object means the host did not answer.
  if (message.object == nullptr)
    return 1.0f;
  const float scale = *static_cast<float*>(message.object);
  // The host's float was allocated for this call and is released here with free after it is read.
  std::free(message.object);
  // A zero or negative scale from the host is replaced with 1.0.
  return scale > 0 ? scale : 1.0f;
}

const wxFont* HostFont(const char* key) {
  CommandMessage message{};
  message.command = ostrevan::kGetFontCommand;
  message.text = key;
  Send(&message);
  return static_cast<const wxFont*>(message.object);
}

std::string PersonalFolder() {
  CommandMessage message{};
  message.command = ostrevan::kGetPersonalProductDirCommand;
  Send(&message);
  // A null wide text means no answer and gives an empty string; otherwise the folder comes back in
  // UTF-8 with a trailing separator.
  return message.wideText == nullptr ? std::string()
                                     : FolderWithSeparator(TakeWide(message.wideText));
}

std::string TemporaryFolder() {
  CommandMessage message{};
  message.command = ostrevan::kGetTempDirCommand;
  Send(&message);
  return message.wideText == nullptr ? std::string()
                                     : FolderWithSeparator(TakeWide(message.wideText));
}

void Alert(const std::wstring& text, int width) {
  CommandMessage message{};
  message.command = ostrevan::kOpenAlertMessageCommand;
  message.wideText = text.c_str();
  message.result = width;
  Send(&message);
}

void Confirm(const std::wstring& text, int width, std::function<void(bool)> answer) {
  // The callable block is allocated with malloc, and only its context is allocated with new. If
  // malloc fails, nothing is sent and `answer` never runs.
  auto* callable =
      static_cast<OstrevanAnswerCallable*>(std::malloc(sizeof(OstrevanAnswerCallable)));
  if (callable == nullptr)
    return;
  callable->call = &AnswerCall;
  callable->release = &AnswerRelease;
  // Ownership of this function passes to the callable; AnswerRelease deletes it when the host
  // releases the callable.
  callable->context = new std::function<void(bool)>(std::move(answer));
  CommandMessage message{};
  message.command = ostrevan::kOpenConfirmMessageCommand;
  message.wideText = text.c_str();
  message.result = width;
  message.object = callable;
  Send(&message);
}

void StartProgress(const std::string& deviceId, const std::string& outputDir,
                   const std::wstring& title, const std::wstring& text,
                   std::function<void()> onClosedEarly) {
  {
    std::lock_guard<std::mutex> lock(gProgressMutex);
    // Stored before the dialog is started, so a close that arrives at any point after the send
    // finds the current run's action.
    gProgressClosedEarly = std::move(onClosedEarly);
  }
  rapidjson::Document payload(rapidjson::kObjectType);
  auto& allocator = payload.GetAllocator();
  const std::string titleText = wxString(title).utf8_string();
  const std::string descText = wxString(text).utf8_string();
  payload.AddMember("device_id", rapidjson::Value(deviceId.c_str(), allocator), allocator);
  payload.AddMember("output_dir", rapidjson::Value(outputDir.c_str(), allocator), allocator);
  payload.AddMember("title", rapidjson::Value(titleText.c_str(), allocator), allocator);
  payload.AddMember("desc", rapidjson::Value(descText.c_str(), allocator), allocator);
  // The dialog stays open after the run finishes, so the final text shown by FinishProgress
  // remains visible.
  payload.AddMember("auto_close_when_finish", 0, allocator);
  // Only the close callback is filled in; the other three fields are zero or null.
  OstrevanProgressBlock block{&ProgressClosed, 0, 0, nullptr};
  CommandMessage message{};
  message.command = ostrevan::kStartProgressCommand;
  message.object = &block;
  message.payload = &payload;
  Send(&message);
}

void NotifyProgress(int64_t done, int64_t total, const std::wstring& text) {
  SendProgress(ostrevan::kNotifyProgressCommand, done, total, 0, text);
}

void FinishProgress(int64_t done, int64_t total, int64_t errors, const std::wstring& text) {
  {
    // A finished run has nothing left to stop.
    std::lock_guard<std::mutex> lock(gProgressMutex);
    gProgressClosedEarly = nullptr;
  }
  SendProgress(ostrevan::kNotifyProgressFinishCommand, done, total, errors, text);
}

void CancelProgress(const std::string& deviceId) {
  CommandMessage message{};
  message.command = ostrevan::kCancelProgressCommand;
  message.text = deviceId.c_str();
  Send(&message);
}

// The work is wrapped in a heap Closure and queued on the host's main queue; this returns without
// waiting for it to run.
void PostToMain(std::function<void()> work) {
  DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                               new DispatchQueue::Closure(std::move(work)));
}

}  // namespace workspace
