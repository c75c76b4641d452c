// The progress dialog: a status line, a rounded bar with its percentage, an optional picture,
// "cancel" that becomes "ok" when the run has ended, and an optional "open-folder". Modeless,
// created once with the frame and reused for every run.
//
// The setters of the run (Run()) are safe from any thread; everything else runs on the
// user-interface thread. The module's callback is called at most once per run, on that thread,
// and only when the user closes the dialog before the run finished.
#ifndef OSTREVAN_SHELL_DIALOGS_PROGRESS_DIALOG_H_
#define OSTREVAN_SHELL_DIALOGS_PROGRESS_DIALOG_H_

#include <wx/bitmap.h>
#include <wx/timer.h>

#include <functional>
#include <string>

#include "marrow/thread_annotations.h"
#include "shell/dialogs/ui_dialog.h"
#include "shell/progress_model.h"

namespace ostrevan::shell {

class UiProgressDialog : public UiDialog {
 public:
  // What a run starts with.
  struct Start {
    std::string deviceId;
    wxString title;
    wxString outputDir;  // empty: no "open-folder" button
    std::string description;
    bool autoClose = false;
    wxBitmap image;                 // not ok: no picture
    std::function<void()> onClose;  // the user closed the dialog before the run finished
  };

  UiProgressDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                   const wxBitmap* closePressed);
  ~UiProgressDialog() override;

  // Called first thing when the dialog is destroyed, while all of it still exists (so that
  // those who reach it from other threads can let go first). UI thread.
  void SetDestroyAction(std::function<void()> action) { destroyAction_ = std::move(action); }

  // Resets the dialog for a new run and shows it (also when a run is shown: it starts over).
  void StartProgress(Start start);
  // The run's figures and status text; safe from any thread.
  ProgressRun& Run() { return run_; }
  // A new picture for the run (UI thread; the caller made the copy).
  void SetImage(const wxBitmap& image);
  // The owner cancels the run of `deviceId`: hidden without calling back. True when it matched
  // an unfinished run. Safe from any thread (the hiding is queued to the UI thread).
  bool CancelFromOwner(const std::string& deviceId);
  // Hides the dialog without calling back.
  void CloseSilently();
  // Replaces the run's close callback (null: closing calls nothing).
  void SetCloseAction(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // Enables or disables the second ("cancel") button.
  void EnableCancel(bool enable);

 protected:
  void BuildContent() override;
  void PaintContent(wxDC& dc, const wxRect& body) override;
  void OnCloseButton() override;
  void OnPushButton(int id) override;
  // The title-bar close or the second button: hides the dialog; calls back when the run had not
  // finished.
  virtual void OnUserClose();
  // The bar's frame and its fill, as the last refresh saw the run.
  void PaintBar(wxDC& dc);

  // The run as the user-interface thread shows it.
  ProgressSnapshot shown_;
  ProgressLayout layout_;
  wxFont statusFont_;

 private:
  void OnTimer(wxTimerEvent& event);
  void LayoutControls();

  ProgressRun run_;
  DhSwitchButton firstButton_;
  DhSwitchButton secondButton_;
  wxString openFolderText_;
  wxString cancelText_;
  wxString okText_;
  wxFont buttonFont_;
  wxColour barColour_;
  wxTimer timer_;
  wxTimer closeTimer_;
  wxString outputDir_;
  bool autoClose_ = false;
  wxBitmap image_;
  std::function<void()> onClose_;
  std::function<void()> destroyAction_;
  Mutex deviceMutex_;
  std::string deviceId_ GUARDED_BY(deviceMutex_);
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOGS_PROGRESS_DIALOG_H_
