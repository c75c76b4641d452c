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

namespace ostrevan {

const char* const kPlatformCommandNames[kPlatformCommandCount] = {
    "LIBPLATFORM_COMMAND_PRESS_MAX_OR_RESET",
    "LIBPLATFORM_COMMAND_OPEN_ABOUT",
    "LIBPLATFORM_COMMAND_FIND_URL",
    "LIBPLATFORM_COMMAND_FIND_IMAGE",
    "LIBPLATFORM_COMMAND_CHECK_FOR_UPDATE",
    "LIBPLATFORM_COMMAND_OPEN_SETTING",
    "LIBCOMM_COMMAND_CHECK_FOR_UPDATE",
    "LIBCOMM_COMMAND_DOWNLOAD_UPDATE",
    "LIBCOMM_COMMAND_DOWNLOAD_UPDATE_CANCEL",
    "LIBCOMM_COMMAND_EXIT_SERVER",
    "LIBCOMM_COMMAND_READY_START_SERVER",
    "LIBCOMM_COMMAND_SERVER_CRASH",
    "LIBCOMM_COMMAND_START_SERVICE_FAIL",
    "LIBPLATFORM_COMMAND_GET_PRODUCT_ALIAS",
    "LIBPLATFORM_COMMAND_GET_APP_NAME",
    "LIBCOMM_COMMAND_GET_ANDROID_SERVICE_PATH",
    "LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH",
    "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS",
    "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS_FINISH",
    "LIBPLATFORM_COMMAND_START_PROGRESS",
    "LIBPLATFORM_COMMAND_CANCEL_PROGRESS",
    "LIBPLATFORM_COMMAND_SHOW_SHEET_TIP",
    "LIBPLATFORM_COMMAND_GET_TEMP_DIR",
    "LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION",
    "LIBPLATFORM_COMMAND_OPEN_ALERT_MESSAGE",
    "LIBPLATFORM_COMMAND_OPEN_LINK_ALERT_MESSAGE",
    "LIBPLATFORM_COMMAND_OPEN_CONFIRM_MESSAGE",
    "LIBPLATFORM_COMMAND_OPEN_INPUT_DIALOG",
    "LIBPLATFORM_COMMAND_GET_PRODUCT_VERSION",
    "LIBPLATFORM_COMMAND_GET_MODULE_HWND",
    "LIBPLATFORM_COMMAND_GET_PRODUCT_BRAND",
    "LIBPLATFORM_COMMAND_GET_GDIPLUS_FONT",
    "LIBPLATFORM_COMMAND_GET_FONT",
    "LIBPLATFORM_COMMAND_GET_PERSONAL_PRODUCT_DIR",
    "LIBPLATFORM_COMMAND_GET_DPI_SCALE_PERCENT",
    "LIBPLATFORM_COMMAND_SHOW_MODULE",
};

namespace {

constexpr char kHostModuleId[] = "Product";
constexpr char kShowWindowCommand[] = "LIBWINDOW_COMMAND_SHOW_WINDOW";
// The system's show-window command for "show" (SW_SHOW).
constexpr int64_t kShowWindow = 5;

std::atomic<PlatformWindowServices*> g_windowServices{nullptr};

// Heap copies the sender releases with free().
char* HeapCopy(const std::string& text) {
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

void AnswerCompleteVersion(CommandMessage* message) {
  message->result = 1;
}

void AnswerTempDir(CommandMessage* message) {
  const std::wstring folder = TemporaryProductFolder(true);
  if (!folder.empty()) {
    message->wideText = HeapCopy(folder);
  }
}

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
  if (FindPlugin(id) != nullptr) {
    // The message keeps taskId, so the receivers learn which module is meant.
    message->result = kShowWindow;
    message->command = kShowWindowCommand;
    SendHostCommand(message);
    return;
  }
  const BASOwnedWide plugins(BASUtilityApp::GetProductPluginsDir());
  if (plugins == nullptr) {
    return;
  }
  const std::wstring folder = std::wstring(plugins.get()) + BASUtilityString::ToWide(id) + L"/";
  const PluginInfo* info = LoadPlugin(folder);
  if (info == nullptr) {
    return;
  }
  // The record lives for the process, so its text outlives the send.
  message->command = info->createCommand.c_str();
  SendHostCommand(message);
}

void NoAction(CommandMessage* /*message*/) {}

struct Answer {
  const char* name;
  void (*run)(CommandMessage* message);
};

constexpr Answer kAnswers[] = {
    {"LIBPLATFORM_COMMAND_FIND_URL", AnswerFindUrl},
    {"LIBPLATFORM_COMMAND_GET_PRODUCT_ALIAS", AnswerAlias},
    {"LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH", AnswerAndroidServerPath},
    {"LIBCOMM_COMMAND_GET_ANDROID_SERVICE_PATH", AnswerAndroidServicePath},
    {"LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION", AnswerCompleteVersion},
    {"LIBPLATFORM_COMMAND_GET_TEMP_DIR", AnswerTempDir},
    {"LIBPLATFORM_COMMAND_GET_PRODUCT_VERSION", AnswerVersion},
    {"LIBPLATFORM_COMMAND_GET_PRODUCT_BRAND", AnswerBrand},
    {"LIBPLATFORM_COMMAND_GET_PERSONAL_PRODUCT_DIR", AnswerPersonalDir},
    {"LIBPLATFORM_COMMAND_SHOW_MODULE", ShowModule},
    {"LIBCOMM_COMMAND_CHECK_FOR_UPDATE", NoAction},
    {"LIBCOMM_COMMAND_DOWNLOAD_UPDATE", NoAction},
    {"LIBCOMM_COMMAND_DOWNLOAD_UPDATE_CANCEL", NoAction},
    {"LIBCOMM_COMMAND_EXIT_SERVER", NoAction},
    {"LIBCOMM_COMMAND_START_SERVICE_FAIL", NoAction},
    {"LIBPLATFORM_COMMAND_GET_APP_NAME", NoAction},
};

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

void SetPlatformWindowServices(PlatformWindowServices* services) {
  g_windowServices.store(services);
}

bool IsWindowCommand(const char* name) {
  return name != nullptr && IsRegisteredName(name) && FindAnswer(name) == nullptr;
}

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
  try {
    if (const Answer* answer = FindAnswer(message->command)) {
      answer->run(message);
      return;
    }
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
