// The base of the host's dialogs: a borderless window with a coloured title bar, its title in
// white, an image close button (id 5050), a one-pixel grey frame, dragging by any empty spot,
// centring over the owner, and the modal (RunModal) and modeless (Create + ShowDialog) forms.
//
// User-interface thread only. A modal dialog lives on its creator's stack; a modeless one is
// owned by its owner window like any child.
#ifndef OSTREVAN_SHELL_DIALOGS_UI_DIALOG_H_
#define OSTREVAN_SHELL_DIALOGS_UI_DIALOG_H_

#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/weakref.h>

#include "pane/controls.h"
#include "shell/dialog_layout.h"
#include "shell/dialogs/dialog_kit.h"

namespace ostrevan::shell {

class UiDialog : public wxDialog {
 public:
  // The close images are borrowed from the image table and must outlive the dialog.
  UiDialog(const DialogResources& resources, const wxBitmap* closeNormal,
           const wxBitmap* closePressed);
  ~UiDialog() override;

  // Builds the window over `owner` (the owner's top-level window when null), runs it modally
  // and returns the code it ended with (5050, 5051, 5052), or −1 when the window cannot be made.
  int RunModal(wxWindow* owner);
  // Builds the window hidden, for showing later with ShowDialog. Always true.
  bool Create(wxWindow* owner, int width, int height);
  // Shows or hides the dialog; while shown it disables its owner (counted per owner, so the
  // owner comes back only when the last such dialog hides).
  virtual void ShowDialog(bool show);
  void ResetState() { finished_ = false; }
  void MarkFinished() { finished_ = true; }
  bool Finished() const { return finished_; }
  // Moves the window without activating it.
  void MoveBy(int dx, int dy);
  // Centres the dialog over its owner as it is now (a modeless dialog made before its owner
  // was placed).
  void Recentre();

  void SetTitleText(const wxString& title);
  // The size asked for (already scaled); height 0 for dialogs that size themselves.
  void SetRequestedSize(wxWindow* owner, int width, int height);

 protected:
  // Completes the window once it exists: colours, fonts, close button, placement. Derived
  // dialogs add their controls after calling it.
  virtual void BuildContent();
  // Paints the frame, the title bar and the title, then PaintContent.
  virtual void PaintDialog(wxDC& dc);
  // The body, inside the frame and below the title bar.
  virtual void PaintContent(wxDC& dc, const wxRect& body);
  // The title-bar button: hides a modeless dialog; modal dialogs end with 5050.
  virtual void OnCloseButton();
  // A push button of the dialog (5051, 5052, or another control's id) was clicked.
  virtual void OnPushButton(int id);
  // Ends a modal dialog with `code` (hides a modeless one).
  void EndWith(int code);
  int Scale(int n) const { return ScaleOf(resources_, n); }

  const DialogResources& resources_;
  wxWindow* owner_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  wxString title_;
  wxColour titleBarColour_;
  wxFont titleFont_;
  DialogFrame frame_;
  DhImgButton closeButton_;
  // A 4-pixel drop shadow, drawn only where a compositing window manager runs.
  DhThemedShadowWnd shadow_;

 private:
  bool Build(wxWindow* owner);
  wxRect CentredPlace() const;
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnButton(wxCommandEvent& event);

  const wxBitmap* closeNormal_;
  const wxBitmap* closePressed_;
  bool finished_ = true;
  bool built_ = false;
  wxRect placed_;
  // Whether this dialog currently counts towards its owner's disabling.
  wxWeakRef<wxWindow> disabledOwner_;
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOGS_UI_DIALOG_H_
