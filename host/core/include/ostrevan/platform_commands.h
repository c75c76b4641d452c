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

#include "ostrevan/module_abi.h"

namespace ostrevan {

// The 36 command names the host registers, in registration order.
inline constexpr size_t kPlatformCommandCount = 36;
extern const char* const kPlatformCommandNames[kPlatformCommandCount];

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
//                                            command; nothing when it does not load
//   six accepted commands without action     LIBCOMM_COMMAND_CHECK_FOR_UPDATE,
//                                            LIBCOMM_COMMAND_DOWNLOAD_UPDATE,
//                                            LIBCOMM_COMMAND_DOWNLOAD_UPDATE_CANCEL,
//                                            LIBCOMM_COMMAND_EXIT_SERVER,
//                                            LIBCOMM_COMMAND_START_SERVICE_FAIL,
//                                            LIBPLATFORM_COMMAND_GET_APP_NAME
void HandlePlatformCommand(CommandMessage* message);

}  // namespace ostrevan

#endif  // OSTREVAN_PLATFORM_COMMANDS_H_
