/*
 * Answers the platform's window commands for the host, and creates the module windows that the
 * manifest lists. HandleWindowCommand may be called from any thread. It offers each message to the
 * dialog service first, then matches the command name. It either fills the message's object or
 * window field in place, or queues the window work onto the user-interface thread. SetFrame
 * publishes the frame and its view; the view sits in an atomic so the update-check answer can read
 * it off that thread. CreateModuleWindows records named window handles under handlesMutex_, and
 * kGetModuleHwndCommand reads them under the same lock.
 */
#include "shell/window_services.h"

#include <glog/logging.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/manifest.h"
#include "ostrevan/module_windows.h"
#include "ostrevan/platform_commands.h"
#include "ostrevan/plugin_loader.h"
#include "pane/dispatch_queue.h"
#include "shell/dialogs/dialog_service.h"
#include "shell/main_frame.h"
#include "update/update_service.h"

namespace ostrevan::shell {
namespace {

// The manifest's marker for "parent the module window to the main view".
constexpr char kTopViewPlaceholder[] = "${topViewHwnd}";

// Returns the member's text only when the key exists and holds a string; a missing key and a value
// of another type both give null, so callers treat them alike.
const char* StringMember(const rapidjson::Value& object, const char* key) {
  const auto member = object.FindMember(key);
  if (member == object.MemberEnd() || !member->value.IsString()) {
    return nullptr;
  }
  return member->value.GetString();
}

// A message re-sent later on the user-interface thread, with its own copies of the texts it
// points to: the sender's texts may be gone by then. Other pointers are passed as they are.
struct HeldMessage {
  // Starts from a member-wise copy, then points each text field at a string this object owns; a
  // null text stays null.
  explicit HeldMessage(const CommandMessage& original) : message(original) {
    message.taskId = Keep(taskId, original.taskId);
    message.command = Keep(command, original.command);
    message.text = Keep(text, original.text);
    if (original.wideText != nullptr) {
      wideText = original.wideText;
      message.wideText = wideText.c_str();
    }
    // The payload is copied only when it has both a pointer and a positive length; otherwise the
    // sender's payload pointer is kept. A zero byte is appended after the copy: 3 payload bytes
    // become a 4-byte vector ending in '\0'.
    if (original.payload != nullptr && original.payloadLength > 0) {
      const char* bytes = static_cast<const char*>(original.payload);
      payload.assign(bytes, bytes + original.payloadLength);
      payload.push_back('\0');
      message.payload = payload.data();
    }
  }

  // Copies `text` into `storage` and returns that buffer, which stays valid as long as `storage`
  // is not changed.
  static const char* Keep(std::string& storage, const char* text) {
    if (text == nullptr) {
      return nullptr;
    }
    storage = text;
    return storage.c_str();
  }

  CommandMessage message;
  std::string taskId;
  std::string command;
  std::string text;
  std::wstring wideText;
  std::vector<char> payload;
};

// On the main thread the work runs at once, so it finishes before the caller returns. From any
// other thread a heap-allocated closure is handed to the main queue and this returns immediately.
void RunOnMainThread(DispatchQueue::Closure work) {
  if (DispatchQueue::IsCurrentMainThread()) {
    work();
    return;
  }
  DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                               new DispatchQueue::Closure(std::move(work)));
}

}  // namespace

void HostWindowServices::SetFrame(MainFrame* frame) {
  frame_ = frame;
  // Stored atomically because kCheckForUpdateCommand reads it on whatever thread sends that
  // command.
  view_.store(frame == nullptr ? nullptr : frame->View());
}

void HostWindowServices::ToggleMaximize() {
  if (frame_ != nullptr) {
    frame_->ToggleMaximize();
  }
}

// Commands that match no branch leave `message` untouched. An exception from any branch is logged
// here and does not reach the sender.
void HostWindowServices::HandleWindowCommand(CommandMessage* message) {
  if (message == nullptr || message->command == nullptr) {
    return;
  }
  try {
    if (dialogs_ != nullptr && dialogs_->HandleCommand(message)) {
      // A dialog command: the dialog service queues its own work for the user-interface thread.
    } else if (IsCommand(message, kPressMaxOrResetCommand)) {
      // GTK windows are touched on their own thread only; from elsewhere the toggle is queued.
      RunOnMainThread([this] { ToggleMaximize(); });
    } else if (IsCommand(message, kFindImageCommand)) {
      // With no text, the image table is searched under an empty name; the result, possibly null,
      // becomes the answer.
      message->object =
          const_cast<wxBitmap*>(images_.Find(message->text == nullptr ? "" : message->text));
    } else if (IsCommand(message, kGetFontCommand) || IsCommand(message, kGetGdiplusFontCommand)) {
      // Both font commands share one lookup and differ only in the table. A message without text
      // is answered with null and no lookup is made.
      const FontTable table =
          IsCommand(message, kGetFontCommand) ? FontTable::kGdi : FontTable::kGdiplus;
      message->object =
          message->text == nullptr ? nullptr : const_cast<wxFont*>(FindFont(table, message->text));
    } else if (IsCommand(message, kGetDpiScalePercentCommand)) {
      // The sender frees it with free().
      float* scale = static_cast<float*>(std::malloc(sizeof(float)));
      // If the allocation fails, the sender receives null instead of a pointer to the scale.
      if (scale != nullptr) {
        *scale = scale_;
      }
      message->object = scale;
    } else if (IsCommand(message, kGetModuleHwndCommand)) {
      if (message->text != nullptr) {
        // This lock pairs with the writes in CreateModuleWindows. An unknown name leaves
        // message->window as the sender set it.
        MutexLock lock(handlesMutex_);
        const auto found = windowHandles_.find(std::string_view(message->text));
        if (found != windowHandles_.end()) {
          message->window = found->second;
        }
      }
    } else if (IsCommand(message, kCheckForUpdateCommand)) {
      // The sender learns the view at once; the check runs on the user-interface thread.
      message->window = view_.load();
      // Any non-zero result selects showAll.
      const bool showAll = message->result != 0;
      RunOnMainThread([this, showAll] {
        // frame_ is read when the queued work runs, so a frame cleared by SetFrame(nullptr) in the
        // meantime simply skips the check.
        if (frame_ != nullptr && frame_->Updates() != nullptr) {
          frame_->Updates()->CheckForUpdate(showAll, frame_->View());
        }
      });
    } else if (IsCommand(message, kCommReadyStartServerCommand)) {
      // Unlike the toggle, this is queued even when already on the main thread, so the re-send
      // never runs inside the current send. The shared pointer keeps the copy alive until the
      // closure is destroyed.
      auto held = std::make_shared<HeldMessage>(*message);
      DispatchQueue::DispatchAsync(
          DispatchQueue::DispatchGetMainQueue(),
          new DispatchQueue::Closure([held] { SendHostCommand(&held->message); }));
    }
    // Progress commands never reach here: the dialog service above answers them.
  } catch (const std::exception& e) {
    LOG(ERROR) << "Handling " << message->command << " failed: " << e.what();
  }
}

// Returns false only when there is no usable manifest. A manifest without an application object or
// a modules array counts as usable, with nothing to create.
bool HostWindowServices::CreateModuleWindows(wxWindow* view) {
  const rapidjson::Value* manifest = UsableManifest();
  if (manifest == nullptr) {
    return false;
  }
  const auto application = manifest->FindMember("application");
  if (application == manifest->MemberEnd() || !application->value.IsObject()) {
    return true;
  }
  const auto modules = application->value.FindMember("modules");
  if (modules == application->value.MemberEnd() || !modules->value.IsArray()) {
    return true;
  }
  // The client size is read once, and every entry's parameter text is built from it together with
  // scale_.
  const wxSize client = view->GetClientSize();
  const ViewSize viewSize{client.GetWidth(), client.GetHeight()};
  for (const rapidjson::Value& entry : modules->value.GetArray()) {
    if (!entry.IsObject()) {
      continue;
    }
    const char* name = StringMember(entry, "windows:name");
    // Entries with no name, or naming a plugin that is not loaded, are skipped.
    const PluginInfo* plugin = name == nullptr ? nullptr : FindPlugin(name);
    if (plugin == nullptr) {
      continue;
    }
    const char* parentName = StringMember(entry, "windows:parentHwnd");
    // Only the exact placeholder text parents the window to `view`; any other value, or none,
    // gives a null parent.
    wxWindow* parent =
        parentName != nullptr && std::strcmp(parentName, kTopViewPlaceholder) == 0 ? view : nullptr;
    const auto parameters = entry.FindMember("windows:parameters");
    const std::string text = ModuleWindowParameterText(
        parameters == entry.MemberEnd() ? nullptr : &parameters->value, scale_, viewSize);

    // message.window starts as the parent, and whatever the plugin leaves in that field after the
    // send is what gets recorded. With an empty create command nothing is sent, so the parent
    // itself (or null) is recorded.
    CommandMessage message{};
    message.command = plugin->createCommand.c_str();
    message.text = text.c_str();
    message.window = parent;
    if (!plugin->createCommand.empty()) {
      SendHostCommand(&message);
    }
    if (const char* handleName = StringMember(entry, "window:hwnd"); handleName != nullptr) {
      MutexLock lock(handlesMutex_);
      // A name seen again replaces the earlier handle.
      windowHandles_[handleName] = static_cast<wxWindow*>(message.window);
    }
  }
  return true;
}

}  // namespace ostrevan::shell
