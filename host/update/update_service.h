// The update service: asks the update library whether a newer version exists (automatically
// once after start-up, and whenever a module asks), shows what it found, downloads the
// installer the user agreed to, verified, and hands over to it.
//
// The library calls run as host tasks on the task pool; their results come back through the
// main dispatch queue. Everything else, the state included, belongs to the user-interface
// thread: call every member function there.
#ifndef OSTREVAN_UPDATE_UPDATE_SERVICE_H_
#define OSTREVAN_UPDATE_UPDATE_SERVICE_H_

#include <wx/window.h>

// After the window header: it brings the standard type traits the weak reference needs.
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <string>

#include "update/update_model.h"

namespace ostrevan::shell {
class DialogService;
}

namespace ostrevan::update {

class UiUpdateListDialog;
class UiUpdateDownloadDialog;

class UpdateService {
 public:
  // Creates both dialogs, hidden, over `view`. `closeProgram` closes the main frame once the
  // installer has taken over. `dialogs` outlives the service.
  UpdateService(shell::DialogService* dialogs, wxWindow* view, std::function<void()> closeProgram);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  UiUpdateListDialog* ListDialog() const { return list_; }
  UiUpdateDownloadDialog* DownloadDialog() const { return download_; }

  // A check: shows the update already found, or starts one unless one runs. `showAll` also
  // reports "current" and "failed" in message boxes over `owner`.
  void CheckForUpdate(bool showAll, wxWindow* owner);
  // The update list as it stands, "update-now" starting the download.
  void ShowUpdateList();
  // "update-now": downloads the first entry found, with the download dialog.
  void StartDownload();
  // The program is closing: a download still running is cancelled.
  void Shutdown();

 private:
  void OnCheckResult(bool answered, const std::string& listText, bool showAll, wxWindow* owner);
  void OnDownloadFinished(int status, const std::string& installer);
  void HandOver(const std::string& installer);
  void InstallAddin(const std::string& installer, const std::string& settingsFile);
  void OnAddinInstalled(bool succeeded, const std::string& installer);
  void RunInstaller(const std::string& installer);
  void Fail(const char* textKey);
  // What the workers hold of the service.
  std::weak_ptr<UpdateService*> Weak() const { return self_; }
  // Runs `work` on the user-interface thread later, unless the service has gone by then. Safe
  // from any thread.
  static void Post(std::weak_ptr<UpdateService*> weak, std::function<void(UpdateService&)> work);

  shell::DialogService* dialogs_;
  wxWeakRef<wxWindow> view_;
  wxWeakRef<wxWindow> checkOwner_;  // where the running check's message boxes show
  std::function<void()> closeProgram_;
  UiUpdateListDialog* list_ = nullptr;          // owned by the view
  UiUpdateDownloadDialog* download_ = nullptr;  // owned by the view
  UpdateState state_;
  // Handed, as a weak pointer, to the closures the workers post back.
  std::shared_ptr<UpdateService*> self_;
};

}  // namespace ostrevan::update

#endif  // OSTREVAN_UPDATE_UPDATE_SERVICE_H_
