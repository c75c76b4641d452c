// The host as a party on the command bus: under the module id "Product" it answers the platform
// commands with which modules reach the host's services.
//
// This library answers the commands that need no window (identity, folders, URLs, the Android
// paths, showing a module). The commands that drive the main frame, the host's resource tables
// of images and fonts, or its dialogs are handed to the window services a desktop front end
// installs; without one they are ignored, as the command-line front end wants.
//
// Results (see each command): a text written into `text` or `wideText` is a fresh heap copy the
// sender releases with free(); URL texts and the Android paths are owned by the host and live
// for the process. A field a command does not write keeps what the sender put there.
#ifndef OSTREVAN_PLATFORM_COMMANDS_H_
#define OSTREVAN_PLATFORM_COMMANDS_H_

#include <cstddef>
#include <cstring>

#include "ostrevan/module_abi.h"

namespace ostrevan {

// The 36 command names the host registers, each once; kPlatformCommandNames lists them in
// registration order.
inline constexpr char kPressMaxOrResetCommand[] = "LIBPLATFORM_COMMAND_PRESS_MAX_OR_RESET";
inline constexpr char kOpenAboutCommand[] = "LIBPLATFORM_COMMAND_OPEN_ABOUT";
inline constexpr char kFindUrlCommand[] = "LIBPLATFORM_COMMAND_FIND_URL";
inline constexpr char kFindImageCommand[] = "LIBPLATFORM_COMMAND_FIND_IMAGE";
inline constexpr char kCheckForUpdateCommand[] = "LIBPLATFORM_COMMAND_CHECK_FOR_UPDATE";
inline constexpr char kOpenSettingCommand[] = "LIBPLATFORM_COMMAND_OPEN_SETTING";
inline constexpr char kCommCheckForUpdateCommand[] = "LIBCOMM_COMMAND_CHECK_FOR_UPDATE";
inline constexpr char kCommDownloadUpdateCommand[] = "LIBCOMM_COMMAND_DOWNLOAD_UPDATE";
inline constexpr char kCommDownloadUpdateCancelCommand[] = "LIBCOMM_COMMAND_DOWNLOAD_UPDATE_CANCEL";
inline constexpr char kCommExitServerCommand[] = "LIBCOMM_COMMAND_EXIT_SERVER";
inline constexpr char kCommReadyStartServerCommand[] = "LIBCOMM_COMMAND_READY_START_SERVER";
inline constexpr char kCommServerCrashCommand[] = "LIBCOMM_COMMAND_SERVER_CRASH";
inline constexpr char kCommStartServiceFailCommand[] = "LIBCOMM_COMMAND_START_SERVICE_FAIL";
inline constexpr char kGetProductAliasCommand[] = "LIBPLATFORM_COMMAND_GET_PRODUCT_ALIAS";
inline constexpr char kGetAppNameCommand[] = "LIBPLATFORM_COMMAND_GET_APP_NAME";
inline constexpr char kCommGetAndroidServicePathCommand[] =
    "LIBCOMM_COMMAND_GET_ANDROID_SERVICE_PATH";
inline constexpr char kCommGetAndroidServerPathCommand[] =
    "LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH";
inline constexpr char kNotifyProgressCommand[] = "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS";
inline constexpr char kNotifyProgressFinishCommand[] = "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS_FINISH";
inline constexpr char kStartProgressCommand[] = "LIBPLATFORM_COMMAND_START_PROGRESS";
inline constexpr char kCancelProgressCommand[] = "LIBPLATFORM_COMMAND_CANCEL_PROGRESS";
inline constexpr char kShowSheetTipCommand[] = "LIBPLATFORM_COMMAND_SHOW_SHEET_TIP";
inline constexpr char kGetTempDirCommand[] = "LIBPLATFORM_COMMAND_GET_TEMP_DIR";
inline constexpr char kGetCompleteVersionCommand[] = "LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION";
inline constexpr char kOpenAlertMessageCommand[] = "LIBPLATFORM_COMMAND_OPEN_ALERT_MESSAGE";
inline constexpr char kOpenLinkAlertMessageCommand[] =
    "LIBPLATFORM_COMMAND_OPEN_LINK_ALERT_MESSAGE";
inline constexpr char kOpenConfirmMessageCommand[] = "LIBPLATFORM_COMMAND_OPEN_CONFIRM_MESSAGE";
inline constexpr char kOpenInputDialogCommand[] = "LIBPLATFORM_COMMAND_OPEN_INPUT_DIALOG";
inline constexpr char kGetProductVersionCommand[] = "LIBPLATFORM_COMMAND_GET_PRODUCT_VERSION";
inline constexpr char kGetModuleHwndCommand[] = "LIBPLATFORM_COMMAND_GET_MODULE_HWND";
inline constexpr char kGetProductBrandCommand[] = "LIBPLATFORM_COMMAND_GET_PRODUCT_BRAND";
inline constexpr char kGetGdiplusFontCommand[] = "LIBPLATFORM_COMMAND_GET_GDIPLUS_FONT";
inline constexpr char kGetFontCommand[] = "LIBPLATFORM_COMMAND_GET_FONT";
inline constexpr char kGetPersonalProductDirCommand[] =
    "LIBPLATFORM_COMMAND_GET_PERSONAL_PRODUCT_DIR";
inline constexpr char kGetDpiScalePercentCommand[] = "LIBPLATFORM_COMMAND_GET_DPI_SCALE_PERCENT";
inline constexpr char kShowModuleCommand[] = "LIBPLATFORM_COMMAND_SHOW_MODULE";

inline constexpr size_t kPlatformCommandCount = 36;
extern const char* const kPlatformCommandNames[kPlatformCommandCount];

// Whether `message` carries the command `name` (names compare byte for byte).
inline bool IsCommand(const CommandMessage* message, const char* name) {
  return message->command != nullptr && std::strcmp(message->command, name) == 0;
}

// What a desktop front end supplies for the commands that need its windows or its resource
// tables: the maximize toggle, images, fonts, the display scale, the module-window table, the
// update check, the queued re-send of "LIBCOMM_COMMAND_READY_START_SERVER" and the dialogs.
class PlatformWindowServices {
 public:
  virtual ~PlatformWindowServices() = default;
  // Called on the sending thread with every registered command this library does not answer
  // itself (IsWindowCommand). Must not throw.
  virtual void HandleWindowCommand(CommandMessage* message) = 0;
};

// Installs the window services (not owned; they must outlive every send), or removes them with
// null. Safe from any thread; normally called once, before RegisterPlatformCommands.
void SetPlatformWindowServices(PlatformWindowServices* services);

// True for the registered names that go to the window services.
bool IsWindowCommand(const char* name);

// Enters the host's own record (AddHostPlugin "Product") and registers HandlePlatformCommand
// for each name of kPlatformCommandNames, in order.
void RegisterPlatformCommands();

// The receiver of every platform command. Compares `command` with each name it knows and runs
// the first match; an unknown name is ignored. Runs on the sending thread; never throws.
//   LIBPLATFORM_COMMAND_GET_PRODUCT_ALIAS    text: copy of the display name
//   LIBPLATFORM_COMMAND_GET_PRODUCT_VERSION  text: copy of the version
//   LIBPLATFORM_COMMAND_GET_PRODUCT_BRAND    text: copy of the brand
//   LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION result: 1
//   LIBPLATFORM_COMMAND_GET_TEMP_DIR         wideText: copy of the temporary product folder,
//                                            created; unchanged when it is not usable
//   LIBPLATFORM_COMMAND_GET_PERSONAL_PRODUCT_DIR  reads wideText (folder name, or null for the
//                                            display name); wideText: copy of the folder path
//   LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH  wideText: the host-owned path ("" when unset)
//   LIBCOMM_COMMAND_GET_ANDROID_SERVICE_PATH wideText: likewise
//   LIBPLATFORM_COMMAND_FIND_URL             reads text (key); object: host-owned UTF-8 text,
//                                            "" when the key is unknown
//   LIBPLATFORM_COMMAND_SHOW_MODULE          reads taskId (module id): a loaded module is shown
//                                            (the message is re-sent as
//                                            LIBWINDOW_COMMAND_SHOW_WINDOW with result 5);
//                                            otherwise the module is loaded from the plug-ins
//                                            folder and the message is re-sent as its create
//                                            command; nothing when it does not load or
//                                            when the id is not a plain folder name
//                                            (IsPlainFileName)
//   six accepted commands without action     LIBCOMM_COMMAND_CHECK_FOR_UPDATE,
//                                            LIBCOMM_COMMAND_DOWNLOAD_UPDATE,
//                                            LIBCOMM_COMMAND_DOWNLOAD_UPDATE_CANCEL,
//                                            LIBCOMM_COMMAND_EXIT_SERVER,
//                                            LIBCOMM_COMMAND_START_SERVICE_FAIL,
//                                            LIBPLATFORM_COMMAND_GET_APP_NAME
void HandlePlatformCommand(CommandMessage* message);

}  // namespace ostrevan

#endif  // OSTREVAN_PLATFORM_COMMANDS_H_
