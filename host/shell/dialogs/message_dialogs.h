// The modal message dialogs: message box and confirmation (UiAlertDialog), the password box
// (UiInputDialog), the message with links (UiLinkAlertDialog) and the About box
// (UiAboutDialog); and the link label they show links with.
//
// User-interface thread only. Each is built on its creator's stack, filled, run with RunModal
// and destroyed. RunModal answers 5050 (close button), 5051 (first button, or a link handler
// that accepted), 5052 (second button). Enter and Escape end none of them (the password box
// takes Enter as its first button).
#ifndef OSTREVAN_SHELL_DIALOGS_MESSAGE_DIALOGS_H_
#define OSTREVAN_SHELL_DIALOGS_MESSAGE_DIALOGS_H_

#include <functional>
#include <string>
#include <vector>

#include "shell/dialogs/ui_dialog.h"

namespace ostrevan::shell {

// Text with links (the runs of ParseLinkMarkup), wrapped to its width; a click on a link calls
// the handler with the link's address.
class LinkLabel : public wxWindow {
 public:
  LinkLabel(wxWindow* parent, int id, const std::vector<LinkRun>& runs, const wxFont& font,
            const wxColour& background);
  void SetRuns(const std::vector<LinkRun>& runs);
  void SetClickHandler(std::function<void(const std::string& url)> handler);
  // The links' colour (blue unless set; a dark background needs a light one).
  void SetLinkColour(const wxColour& colour) { linkColour_ = colour; }
  // The height the text takes at `width`.
  int MeasureHeight(int width);

 private:
  struct Piece {
    wxString text;
    int run;
    wxRect rect;
  };
  void LayOut(wxDC& dc, int width);
  void OnPaint(wxPaintEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  int RunAt(const wxPoint& point) const;

  std::vector<LinkRun> runs_;
  std::vector<Piece> pieces_;
  wxColour background_;
  wxColour linkColour_;
  std::function<void(const std::string&)> handler_;
};

class UiAlertDialog : public UiDialog {
 public:
  // `icon` is borrowed and may be null (the message then starts at the margin).
  UiAlertDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                const wxBitmap* closePressed, const wxBitmap* icon, bool showSecondButton,
                const wxString& secondText, const wxString& firstText);
  // Owner and size (scaled; height 0 lets the dialog size itself); the message and the first
  // button's text replace the current ones when not null.
  void SetContent(wxWindow* owner, int width, int height, const wxString* message,
                  const wxString* firstText);
  bool Accepted() const { return accepted_; }

 protected:
  void BuildContent() override;
  void PaintContent(wxDC& dc, const wxRect& body) override;
  void OnCloseButton() override;
  void OnPushButton(int id) override;
  virtual void CreateButtons();
  virtual void LayoutControls();
  virtual bool IsAutoHeight() const { return true; }
  // Ends the dialog accepted (5051).
  void Accept();
  // The button sizes as Init gave them.
  Extent ButtonExtent(const DhSwitchButton& button) const;

  bool accepted_ = false;
  bool showSecondButton_;
  DhSwitchButton firstButton_;
  DhSwitchButton secondButton_;
  wxString firstButtonText_;
  wxString secondButtonText_;
  wxString message_;
  const wxBitmap* icon_;
  wxFont messageFont_;
  wxFont buttonFont_;
  AlertLayout layout_;
};

class UiInputDialog : public UiAlertDialog {
 public:
  UiInputDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                const wxBitmap* closePressed, const wxBitmap* icon, bool passwordMode,
                const wxString& secondText, const wxString& firstText, const wxString& label);
  void SetHint(const wxString& hint) { hint_ = hint; }
  // The text as it was when the dialog was accepted; empty otherwise.
  const wxString& GetInputText() const { return inputText_; }

 protected:
  void CreateButtons() override;
  void LayoutControls() override;
  bool IsAutoHeight() const override { return false; }
  void PaintContent(wxDC& dc, const wxRect& body) override;
  void OnPushButton(int id) override;

 private:
  void FollowText();
  void OnKeyUp(int keyCode);

  bool passwordMode_;
  wxString label_;
  wxString hint_;
  wxString inputText_;
  wxFont inputFont_;
  DhEdit edit_;
  InputRowLayout row_;
};

class UiLinkAlertDialog : public UiDialog {
 public:
  UiLinkAlertDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                    const wxBitmap* closePressed, const wxBitmap* icon, bool showSecondButton,
                    bool centreOnInit, const wxString& secondText, const wxString& firstText);
  // As UiAlertDialog's, but the message (link markup, UTF-8) is always replaced.
  void SetContent(wxWindow* owner, int width, int height, const std::string& message,
                  const wxString* firstText);
  void SetHeading(const wxString& heading) { heading_ = heading; }
  // Called with a clicked link's address; true ends the dialog accepted, false keeps it open.
  // Without a handler a click opens the link (web and mail addresses only) and keeps it open.
  void SetLinkHandler(std::function<bool(const std::string& url)> handler) {
    linkHandler_ = std::move(handler);
  }
  bool Accepted() const { return accepted_; }

 protected:
  void BuildContent() override;
  void PaintContent(wxDC& dc, const wxRect& body) override;
  void OnCloseButton() override;
  void OnPushButton(int id) override;

 private:
  void OnLink(const std::string& url);

  bool accepted_ = false;
  bool showSecondButton_;
  bool centreOnInit_;
  DhSwitchButton firstButton_;
  DhSwitchButton secondButton_;
  wxString firstButtonText_;
  wxString secondButtonText_;
  std::vector<LinkRun> runs_;
  wxString message_;  // what the message shows
  wxString heading_;
  const wxBitmap* icon_;
  wxFont messageFont_;
  wxFont headingFont_;
  wxFont buttonFont_;
  LinkLabel* linkLabel_ = nullptr;
  std::function<bool(const std::string&)> linkHandler_;
  LinkAlertLayout layout_;
};

class UiAboutDialog : public UiAlertDialog {
 public:
  // `buildYear` goes into the rights line.
  UiAboutDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                const wxBitmap* closePressed, const std::string& buildYear);

 protected:
  void BuildContent() override;
  void PaintDialog(wxDC& dc) override;

 private:
  wxString productName_;
  wxString versionLine_;
  wxString moreInfoLine_;
  wxString rightsLine_;
  std::string brandUrl_;
  wxFont nameFont_;
  wxFont textFont_;
  wxFont boldFont_;
  wxColour selectColour_;
  wxColour bandColour_;
  const wxBitmap* appIcon_ = nullptr;
  AboutLayout about_;
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_DIALOGS_MESSAGE_DIALOGS_H_
