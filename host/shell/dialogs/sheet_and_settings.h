// The sheet tip (a light-yellow strip that slides down under the top of the main view) and the
// Settings box.
//
// User-interface thread only.
#ifndef OSTREVAN_SHELL_DIALOGS_SHEET_AND_SETTINGS_H_
#define OSTREVAN_SHELL_DIALOGS_SHEET_AND_SETTINGS_H_

#include <wx/choice.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "shell/dialogs/message_dialogs.h"
#include "shell/dialogs/ui_dialog.h"

namespace ostrevan::shell {

// The strip is a child of the view, so it follows the frame wherever the window manager puts
// it and never takes the focus; it spans the view's width `topOffset` pixels below its top and
// re-anchors when the view changes size. It never disables the view.
class UiSheetDialog : public wxWindow {
 public:
  // Creates the strip hidden. `clock` drives the slide and display timers (null: the window's
  // own timers); a given clock must outlive the strip.
  UiSheetDialog(wxWindow* view, const DialogResources& resources, TipClock* clock = nullptr);
  ~UiSheetDialog() override;

  // Distance below the view's top edge, in pixels (not scaled).
  void SetTopOffset(int pixels);
  void Reposition();
  // Sets the text (the whole notice is one link); an empty text clears it.
  void SetNotice(const wxString& text);
  wxString GetNotice() const { return notice_; }
  // Run when the text is clicked, before the strip hides; empty for none.
  void SetClickAction(std::function<void()> action) { clickAction_ = std::move(action); }
  // Shows the strip for `displayMs` once it has slid in, or hides it (`show` false).
  void ShowFor(bool show, int displayMs);
  bool Finished() const { return finished_; }

  // The motion's timers, for a clock that drives them from outside.
  void OnTimer(TipTimer timer);

 private:
  class WindowClock;
  void Apply();
  void HideStrip();
  void OnViewSize(wxSizeEvent& event);

  const DialogResources& resources_;
  wxWindow* view_;
  std::unique_ptr<WindowClock> ownClock_;
  SheetMotion motion_;
  int topOffset_;
  wxString notice_;
  std::function<void()> clickAction_;
  DhImgButton closeButton_;
  LinkLabel* link_ = nullptr;
  SheetPlace place_;
  bool finished_ = true;
};

class UiSettingDialog : public UiDialog {
 public:
  UiSettingDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                  const wxBitmap* closePressed, bool centreOnInit, const wxString& secondText,
                  const wxString& firstText);
  void SetLanguageCode(int code) { languageCode_ = code; }
  // The code chosen when the dialog ended with 5051 (the current one when the user did not
  // change the list).
  int ChosenCode() const { return chosenCode_; }

 protected:
  void BuildContent() override;
  void PaintContent(wxDC& dc, const wxRect& body) override;
  void OnCloseButton() override;
  void OnPushButton(int id) override;
  void ShowDialog(bool show) override { Show(show); }

 private:
  bool centreOnInit_;
  DhSwitchButton firstButton_;
  DhSwitchButton secondButton_;
  wxString firstButtonText_;
  wxString secondButtonText_;
  wxString generalText_;
  wxString languageText_;
  wxFont labelFont_;
  wxFont headerFont_;
  wxColour tabFill_;
  wxColour borderColour_;
  wxChoice* languageCombo_ = nullptr;
  LanguageChoices choices_;
  int languageCode_ = 0;
  int chosenCode_ = 0;
  SettingsLayout layout_;
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOGS_SHEET_AND_SETTINGS_H_
