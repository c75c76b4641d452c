/*
 * Answers the host's platform commands sent over the command bus. RegisterPlatformCommands enters
 * the host's own plug-in record and subscribes HandlePlatformCommand to every name in
 * kPlatformCommandNames. The handler answers names listed in kAnswers in place, by writing into
 * the message. Every other registered name is forwarded to the PlatformWindowServices last set,
 * and dropped while none is set. ShowModule does not answer; it re-sends the message under another
 * command.
 */
#include "ostrevan/platform_commands.h"

#include <glog/logging.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "marrow/owned_text.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/plugin_loader.h"
#include "ostrevan/product_identity.h"
#include "ostrevan/resource_name.h"

namespace ostrevan {

// The full set of subscribed names. A name here without a kAnswers entry is a window command.
const char* const kPlatformCommandNames[kPlatformCommandCount] = {
    kPressMaxOrResetCommand,
    kOpenAboutCommand,
    kFindUrlCommand,
    kFindImageCommand,
    kCheckForUpdateCommand,
    kOpenSettingCommand,
    kCommCheckForUpdateCommand,
    kCommDownloadUpdateCommand,
    kCommDownloadUpdateCancelCommand,
    kCommExitServerCommand,
    kCommReadyStartServerCommand,
    kCommServerCrashCommand,
    kCommStartServiceFailCommand,
    kGetProductAliasCommand,
    kGetAppNameCommand,
    kCommGetAndroidServicePathCommand,
    kCommGetAndroidServerPathCommand,
    kNotifyProgressCommand,
    kNotifyProgressFinishCommand,
    kStartProgressCommand,
    kCancelProgressCommand,
    kShowSheetTipCommand,
    kGetTempDirCommand,
    kGetCompleteVersionCommand,
    kOpenAlertMessageCommand,
    kOpenLinkAlertMessageCommand,
    kOpenConfirmMessageCommand,
    kOpenInputDialogCommand,
    kGetProductVersionCommand,
    kGetModuleHwndCommand,
    kGetProductBrandCommand,
    kGetGdiplusFontCommand,
    kGetFontCommand,
    kGetPersonalProductDirCommand,
    kGetDpiScalePercentCommand,
    kShowModuleCommand,
};

namespace {

constexpr char kHostModuleId[] = "Product";
constexpr char kShowWindowCommand[] = "LIBWINDOW_COMMAND_SHOW_WINDOW";
// The system's show-window command for "show" (SW_SHOW).
constexpr int64_t kShowWindow = 5;

// Read once per command, so SetPlatformWindowServices may change or clear it at any time. Nothing
// here deletes the object.
std::atomic<PlatformWindowServices*> g_windowServices{nullptr};

// Heap copies the sender releases with free().
char* HeapCopy(const std::string& text) {
  // On allocation failure the answer field ends up null, so the answer is simply absent.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text.c_str(), text.size() + 1);
  }
  return copy;
}

wchar_t* HeapCopy(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) {
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
  }
  return copy;
}

void AnswerAlias(CommandMessage* message) {
  message->text = HeapCopy(ProductDisplayName());
}

void AnswerVersion(CommandMessage* message) {
  message->text = HeapCopy(ProductVersion());
}

void AnswerBrand(CommandMessage* message) {
  message->text = HeapCopy(ProductBrand());
}

// Only the result is set; no version text is produced.
void AnswerCompleteVersion(CommandMessage* message) {
  message->result = 1;
}

// With create, the folder may be refused, for example for a symbolic link or another user's level.
// wideText is then left as the sender set it.
void AnswerTempDir(CommandMessage* message) {
  const std::wstring folder = TemporaryProductFolder(true);
  if (!folder.empty()) {
    message->wideText = HeapCopy(folder);
  }
}

// An incoming wideText names the folder and is read before the answer replaces it. Without it, the
// display name is used.
void AnswerPersonalDir(CommandMessage* message) {
  const std::wstring folder = message->wideText != nullptr
                                  ? PersonalProductFolder(std::wstring(message->wideText))
                                  : PersonalProductFolder();
  message->wideText = HeapCopy(folder);
}

void AnswerAndroidServerPath(CommandMessage* message) {
  message->wideText = AndroidServerPath();
}

void AnswerAndroidServicePath(CommandMessage* message) {
  message->wideText = AndroidServicePath();
}

void AnswerFindUrl(CommandMessage* message) {
  // The table's text is host-owned; `object` is not const, but nobody may write through it.
  message->object = const_cast<char*>(FindUrl(message->text));
}

void ShowModule(CommandMessage* message) {
  const char* id = message->taskId;
  if (id == nullptr || id[0] == '\0') {
    return;
  }
  // For an already loaded module, the message becomes a show-window request, with result carrying
  // the show code.
  if (FindPlugin(id) != nullptr) {
    // The message keeps taskId, so the receivers learn which module is meant.
    message->result = kShowWindow;
    message->command = kShowWindowCommand;
    SendHostCommand(message);
    return;
  }
  // The id becomes one folder name under the plug-ins folder: "../x" or "/x" would load a
  // library from anywhere.
  if (!IsPlainFileName(id)) {
    LOG(WARNING) << "Refused to load the module \"" << id << "\": not a plain folder name";
    return;
  }
  const BASOwnedWide plugins(BASUtilityApp::GetProductPluginsDir());
  if (plugins == nullptr) {
    return;
  }
  const std::wstring folder = std::wstring(plugins.get()) + BASUtilityString::ToWide(id) + L"/";
  // Null also when another thread loaded the module after the FindPlugin check above; nothing is
  // sent then.
  const PluginInfo* info = LoadPlugin(folder);
  if (info == nullptr) {
    return;
  }
  // The record lives for the process, so its text outlives the send.
  message->command = info->createCommand.c_str();
  SendHostCommand(message);
}

// Listing a name with this answer keeps it from being forwarded as a window command.
void NoAction(CommandMessage* /*message*/) {}

struct Answer {
  const char* name;
  void (*run)(CommandMessage* message);
};

constexpr Answer kAnswers[] = {
    {kFindUrlCommand, AnswerFindUrl},
    {kGetProductAliasCommand, AnswerAlias},
    {kCommGetAndroidServerPathCommand, AnswerAndroidServerPath},
    {kCommGetAndroidServicePathCommand, AnswerAndroidServicePath},
    {kGetCompleteVersionCommand, AnswerCompleteVersion},
    {kGetTempDirCommand, AnswerTempDir},
    {kGetProductVersionCommand, AnswerVersion},
    {kGetProductBrandCommand, AnswerBrand},
    {kGetPersonalProductDirCommand, AnswerPersonalDir},
    {kShowModuleCommand, ShowModule},
    {kCommCheckForUpdateCommand, NoAction},
    {kCommDownloadUpdateCommand, NoAction},
    {kCommDownloadUpdateCancelCommand, NoAction},
    {kCommExitServerCommand, NoAction},
    {kCommStartServiceFailCommand, NoAction},
    {kGetAppNameCommand, NoAction},
};

// Compares contents, not pointers, so a command name built by the sender still matches.
const Answer* FindAnswer(std::string_view name) {
  for (const Answer& answer : kAnswers) {
    if (name == answer.name) {
      return &answer;
    }
  }
  return nullptr;
}

bool IsRegisteredName(std::string_view name) {
  for (const char* registered : kPlatformCommandNames) {
    if (name == registered) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Passing null stops forwarding; window commands that arrive meanwhile are dropped.
void SetPlatformWindowServices(PlatformWindowServices* services) {
  g_windowServices.store(services);
}

// True for the registered names that have no answer here, which are the ones HandlePlatformCommand
// forwards to the window services.
bool IsWindowCommand(const char* name) {
  return name != nullptr && IsRegisteredName(name) && FindAnswer(name) == nullptr;
}

// The host becomes the plug-in "Product" of type 2, replacing any earlier record under that id.
void RegisterPlatformCommands() {
  AddHostPlugin(kHostModuleId);
  for (const char* name : kPlatformCommandNames) {
    RegisterHostCommand(name, &HandlePlatformCommand);
  }
}

void HandlePlatformCommand(CommandMessage* message) {
  if (message == nullptr || message->command == nullptr) {
    return;
  }
  // Nothing thrown by an answer or by the window services leaves the handler. The log names the
  // command field as it stands at the throw, which ShowModule may already have rewritten.
  try {
    if (const Answer* answer = FindAnswer(message->command)) {
      answer->run(message);
      return;
    }
    // A name not registered here is ignored, even when window services are set.
    if (IsRegisteredName(message->command)) {
      if (PlatformWindowServices* services = g_windowServices.load()) {
        services->HandleWindowCommand(message);
      }
    }
  } catch (const std::exception& e) {
    LOG(ERROR) << "Platform command " << message->command << " failed: " << e.what();
  } catch (...) {
    LOG(ERROR) << "Platform command " << message->command << " failed";
  }
}

}  // namespace ostrevan
