// The module's entry: RegisterModule and the receive entry that answers the phone requests
// arriving as sub-commands of "LIBMODULE_PLUGIN_COMMAND_RECEIVE".
#include <cstring>
#include <string>

#include "marrow/utility_string.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/module_abi.h"
#include "ostrevan/phone_requests.h"
#include "phone_bridge.h"
#include "phone_list.h"

namespace android_bridge {
namespace {

using fernhook::kCommandPluginReceive;
using fernhook::kRequestAdbCommand;
using fernhook::kRequestDisplayName;
using fernhook::kRequestExecProgram;
constexpr char kCommandGetServerPath[] = "LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH";

// Written once by RegisterModule, before the host delivers any command, and only read after.
PluginRegistration* gRegistration = nullptr;

// The adb client to run: the host's Android server path when it names one, else adb from PATH.
// Asked for every request, so it is right whichever time the host sets it up.
std::string AdbProgram() {
  if (gRegistration == nullptr || gRegistration->sendEntry == nullptr)
    return kDefaultAdbProgram;
  CommandMessage message;
  std::memset(&message, 0, sizeof(message));
  message.command = kCommandGetServerPath;
  message.sender = gRegistration->moduleHandle;
  gRegistration->sendEntry(&message);
  // The host's text, owned by the host: read, never freed.
  if (message.wideText == nullptr || message.wideText[0] == L'\0')
    return kDefaultAdbProgram;
  return BASUtilityString::ToUtf8(message.wideText);
}

void Dispatch(CommandMessage* message) {
  if (message->command == nullptr || std::strcmp(message->command, kCommandPluginReceive) != 0)
    return;
  // Results, and any other module message, are not ours to answer.
  const char* request = message->text;
  if (request == nullptr || message->payload == nullptr)
    return;
  if (std::strcmp(request, kRequestAdbCommand) == 0) {
    message->result =
        AnswerAdbCommand(static_cast<PhoneAdbRequest*>(message->payload), AdbProgram());
  } else if (std::strcmp(request, kRequestDisplayName) == 0) {
    message->result =
        AnswerDisplayName(static_cast<PhoneAdbRequest*>(message->payload), AdbProgram());
  } else if (std::strcmp(request, kRequestExecProgram) == 0) {
    message->result = AnswerExecProgram(static_cast<PhoneExecRequest*>(message->payload));
  } else if (std::strcmp(request, OSTREVAN_REQUEST_LIST_PHONES) == 0) {
    message->result =
        AnswerListPhones(static_cast<PhoneListRequest*>(message->payload), AdbProgram());
  }
}

// The receive entry. No exception leaves it: a request that fails that way stays unanswered
// (`result` as the sender set it).
void ReceiveCommand(CommandMessage* message) {
  if (message == nullptr)
    return;
  try {
    Dispatch(message);
  } catch (...) {
  }
}

}  // namespace
}  // namespace android_bridge

extern "C" OSTREVAN_MODULE_EXPORT void RegisterModule(PluginRegistration* registration) {
  if (registration == nullptr)
    return;
  android_bridge::gRegistration = registration;
  registration->receiveEntry = &android_bridge::ReceiveCommand;
}
