// The platform dialog commands: About, Settings, the message box, the confirmation, the message
// with links, the password box, the sheet tip and the server-crash notice.
//
// HandleCommand is safe from any thread. Dialogs live on the user-interface thread: the
// password box and the sheet tip are served only when asked from there (elsewhere the message
// is left as it is); About and Settings run at once there and are queued from other threads;
// the three message dialogs and the crash notice are always queued with copies of what they
// need, so the sender may free its texts when the send returns. Work that reaches the
// user-interface thread after the view has gone is dropped; the callables it held are still
// answered ("not accepted") and released.
#ifndef OSTREVAN_SHELL_DIALOGS_DIALOG_SERVICE_H_
#define OSTREVAN_SHELL_DIALOGS_DIALOG_SERVICE_H_

#include <wx/window.h>

// After the window header: it brings the standard type traits the weak reference needs.
#include <wx/weakref.h>

#include <memory>
#include <string>
#include <vector>

#include "marrow/thread_annotations.h"
#include "ostrevan/module_abi.h"
#include "shell/detachable_target.h"
#include "shell/dialogs/dialog_kit.h"
#include "shell/dialogs/dialog_registry.h"
#include "shell/dialogs/progress_dialog.h"

namespace ostrevan::shell {

class UiSheetDialog;

class DialogService {
 public:
  // `languageCode` is the language in force (the Settings box starts from it).
  DialogService(DialogResources resources, int languageCode);
  ~DialogService();
  DialogService(const DialogService&) = delete;
  DialogService& operator=(const DialogService&) = delete;

  // Creates the sheet tip in `view`, which also becomes the owner of the dialogs the commands
  // open, and registers the strip (owned by the view) in the dialog registry. UI thread.
  UiSheetDialog* CreateSheetTip(wxWindow* view);

  // Creates the progress dialog over `view`, hidden, registers it in the dialog registry and
  // hands it to the link module threads use. UI thread. The progress commands reach it until it
  // is destroyed or Shutdown is called.
  UiProgressDialog* CreateProgressDialog(wxWindow* view);

  // The host's dialogs by kind; the frame adds the update dialogs. UI thread. Lives as long as
  // the service, so past the frame and its dialogs (their entries then answer null).
  DialogRegistry& Registry() { return registry_; }

  // The program is ending: progress commands that arrive from now on, from any thread, do
  // nothing; returns once those already running have let go of the progress dialog. UI thread,
  // before the frame and its dialogs are destroyed.
  void Shutdown();

  // Handles `message` when it names a dialog command and answers true; false for any other
  // command. Never throws.
  bool HandleCommand(CommandMessage* message);

  // The language code in force for the next start (Settings may change it). UI thread.
  int LanguageCode() const { return languageCode_; }

  // A modal message box over `owner` (the view when null) with the alert icon, `text`, "ok" and,
  // when `withCancel`, "cancel"; `width` is scaled already, the height follows the text. True
  // when "ok" was pressed. UI thread.
  bool RunMessageBox(wxWindow* owner, const wxString& text, int width, bool withCancel);
  // The sheet tip: whether it is out, and sliding it in with `text` for `displayMs`, a click
  // running `clickAction`. UI thread.
  bool SheetTipVisible() const;
  void ShowNotice(const wxString& text, int displayMs, std::function<void()> clickAction);
  const DialogResources& Resources() const { return resources_; }

 private:
  class Callable;
  // Takes over a module's callables (either may be null) and keeps track of them until the
  // work holding them is gone.
  std::shared_ptr<Callable> TakeOver(OstrevanAnswerCallable* answer, OstrevanLinkCallable* link);
  void OpenAbout();
  void OpenSettings();
  void OpenInput(CommandMessage* message);
  void ShowSheetTip(const CommandMessage* message);
  // The sheet tip from the registry, or null once it is gone. UI thread.
  UiSheetDialog* SheetTip() const;
  void StartProgress(const CommandMessage* message);
  void NotifyProgress(const CommandMessage* message, bool finish);
  // The view, or null once it is gone or going (the frame closed and waits to be deleted).
  wxWindow* View() const;

  const DialogResources resources_;
  int languageCode_;
  wxWeakRef<wxWindow> view_;
  // Where the UI thread finds the sheet tip.
  DialogRegistry registry_;
  // The progress dialog for the progress commands, from any thread. Attached on the UI thread
  // as the dialog is registered, before any module can send; detached when the dialog is
  // destroyed or the program ends (module threads must not reach a dialog that is gone, and the
  // registry is for the UI thread only).
  DetachableTarget<UiProgressDialog> progress_;
  Mutex pendingMutex_;
  std::vector<std::weak_ptr<Callable>> pending_ GUARDED_BY(pendingMutex_);
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOGS_DIALOG_SERVICE_H_
