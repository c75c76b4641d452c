// The module's entry: RegisterModule and the receive entry. The window is made on the create
// command (on the user-interface thread, during the host's manifest pass); backend results are
// handed to the call waiting for them.
#include <glog/logging.h>
#include <wx/window.h>

#include <cstring>
#include <exception>
#include <string>

#include "bus.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/module_abi.h"
#include "workspace_window.h"

namespace workspace {
namespace {

constexpr char kCreateCommand[] = "WORKSPACE_COMMAND_CREATE";
constexpr char kCloseEnsure[] = "LIBPLATFORM_COMMAND_CLOSE_ENSURE";
constexpr char kSizeChange[] = "LIBWINDOW_COMMAND_SIZE_CHANGE";

bool Is(const CommandMessage* message, const char* name) {
  return std::strcmp(message->command, name) == 0;
}

void Dispatch(CommandMessage* message) {
  if (Is(message, fernhook::kCommandPluginReceive)) {
    RouteModuleMessage(message);
  } else if (Is(message, kCreateCommand)) {
    message->window = CreateWorkspaceWindow(static_cast<wxWindow*>(message->window),
                                            message->text == nullptr ? "" : message->text);
  } else if (Is(message, kSizeChange) && message->payload != nullptr) {
    const int32_t* size = static_cast<const int32_t*>(message->payload);
    ResizeWorkspaceWindow(size[0], size[1]);
  } else if (Is(message, kCloseEnsure)) {
    // A non-zero answer keeps the program open: a backup in progress would be cut off.
    message->result = WorkspaceVetoesClose() ? 1 : 0;
  }
}

// No exception leaves the module; a command that fails that way is logged and left unanswered.
void Receive(CommandMessage* message) {
  if (message == nullptr || message->command == nullptr)
    return;
  try {
    Dispatch(message);
  } catch (const std::exception& e) {
    LOG(ERROR) << "Workspace: the command " << message->command << " failed: " << e.what();
  } catch (...) {
    LOG(ERROR) << "Workspace: the command " << message->command
               << " failed with an exception of no standard type";
  }
}

}  // namespace
}  // namespace workspace

extern "C" OSTREVAN_MODULE_EXPORT void RegisterModule(PluginRegistration* registration) {
  if (registration == nullptr)
    return;
  workspace::SetRegistration(registration);
  registration->receiveEntry = &workspace::Receive;
}
