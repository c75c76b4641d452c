// The host's dialogs by kind, where the dialog commands find the sheet tip and the progress
// dialog and the frame files the update dialogs.
//
// User-interface thread only. An entry follows its dialog: once the dialog is destroyed, Find
// answers null for its kind. Module threads never read the registry; they reach the progress
// dialog through the dialog service's detachable link.
#ifndef OSTREVAN_SHELL_DIALOGS_DIALOG_REGISTRY_H_
#define OSTREVAN_SHELL_DIALOGS_DIALOG_REGISTRY_H_

#include <wx/window.h>

// After the window header: it brings the standard type traits the weak reference needs.
#include <wx/weakref.h>

#include <map>

namespace ostrevan::shell {

enum class DialogKind {
  kUpdateDownload = 1,
  kSheetTip = 2,
  kUpdateList = 3,
  kProgress = 4,
};

class DialogRegistry {
 public:
  DialogRegistry() = default;
  DialogRegistry(const DialogRegistry&) = delete;
  DialogRegistry& operator=(const DialogRegistry&) = delete;

  // The dialog registered under `kind`, or null (none, or it is gone).
  wxWindow* Find(DialogKind kind) const {
    const auto found = dialogs_.find(kind);
    return found == dialogs_.end() ? nullptr : found->second.get();
  }
  // Inserts or replaces the entry for `kind`.
  void Register(DialogKind kind, wxWindow* dialog) { dialogs_[kind] = dialog; }

 private:
  std::map<DialogKind, wxWeakRef<wxWindow>> dialogs_;
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOGS_DIALOG_REGISTRY_H_
