// The update service's two modeless dialogs: the list of the versions found with their release
// notes ("remind-me-later", "update-now", a link to the version history), and the download
// dialog, a progress dialog that shows the sizes downloaded and in all.
//
// User-interface thread only, except the download dialog's Run() setters (any thread).
#ifndef OSTREVAN_UPDATE_UPDATE_DIALOGS_H_
#define OSTREVAN_UPDATE_UPDATE_DIALOGS_H_

#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "shell/dialogs/message_dialogs.h"
#include "shell/dialogs/progress_dialog.h"
#include "shell/dialogs/ui_dialog.h"

namespace ostrevan::update {

// Ids of the list dialog's controls.
inline constexpr int kHistoryLinkId = 5051;
inline constexpr int kRemindLaterId = 5052;
inline constexpr int kUpdateNowId = 5053;
inline constexpr int kNotesId = 5054;

class UiUpdateListDialog : public shell::UiDialog {
 public:
  UiUpdateListDialog(const shell::DialogResources& resources, const wxBitmap* closeNormal,
                     const wxBitmap* closePressed);

  void ClearNotes();
  // Appends `text` (UTF-8) at the end of the notes and scrolls to it.
  void AppendNotes(const std::string& text);
  std::string NotesText() const;

  // Shows the scroll bar when the notes are longer than the box holds, then shows or hides.
  void ShowDialog(bool show) override;

  // The notes describe an update found and not yet downloaded.
  bool holdsFoundUpdate = false;
  // Run after "update-now" hid the dialog; null: it only hides.
  std::function<void()> updateNowAction;

 protected:
  void BuildContent() override;
  void PaintDialog(wxDC& dc) override;
  void OnPushButton(int id) override;

 private:
  wxString headingText_;
  wxString moreText_;
  std::string historyUrl_;
  DhSwitchButton remindButton_;
  DhSwitchButton updateButton_;
  wxFont headingFont_;
  wxFont notesFont_;
  wxFont buttonFont_;
  wxColour selectColour_;
  wxColour bandColour_;
  shell::LinkLabel* link_ = nullptr;
  wxTextCtrl* notes_ = nullptr;
  shell::UpdateListLayout layout_;
};

class UiUpdateDownloadDialog : public shell::UiProgressDialog {
 public:
  using UiProgressDialog::UiProgressDialog;

  // The installer is downloaded and the program is about to hand over: no size line, "close-app-
  // desc", cancel disabled.
  void EnterClosingState();
  // The download failed: no close action, no size line, "download-failed-check-network".
  void ShowFailure(const wxString& text);

  std::string installerPath;
  // Told, when the user closes the dialog, whether the download had finished.
  std::function<void(bool finished)> closeAction;
  bool sizeLineHidden = false;

 protected:
  void PaintContent(wxDC& dc, const wxRect& body) override;
  void OnUserClose() override;
};

}  // namespace ostrevan::update

#endif  // OSTREVAN_UPDATE_UPDATE_DIALOGS_H_
