// The view library's controls, as the host uses them.
//
// Every control is created and used on the user-interface thread only. Each object owns its
// window once created; destroying the object destroys the window. Converting a control to
// wxWindow* gives its window (null before creation). Texts are wxString; colours are wxColour;
// fonts are wxFont (the same type serves where other platforms distinguish two font kinds).
#ifndef PANE_CONTROLS_H_
#define PANE_CONTROLS_H_

#include <functional>
#include <memory>

#include "pane/export.h"

class wxBitmap;
class wxColour;
class wxFont;
class wxRect;
class wxString;
class wxWindow;

// A button drawn from two images (normal and pressed), e.g. a title bar's close button.
class PANE_API DhImgButton {
 public:
  DhImgButton();
  ~DhImgButton();
  DhImgButton(const DhImgButton&) = delete;
  DhImgButton& operator=(const DhImgButton&) = delete;

  // Screen pixels per logical pixel, applied to positions, sizes and margins.
  void SetDpiScale(double scale);
  // Creates the button as a child of `parent` with control id `id`; `flag` selects how the
  // library lays the button out. False when the window cannot be created.
  bool CreateButton(wxWindow* parent, int id, int flag);
  // Images, position and caption. A negative x or y counts from the parent's right or bottom
  // edge. The four integers are the library's margins (left, top, right, bottom). The images
  // stay owned by the caller and must outlive the button.
  void Init(const wxBitmap* normal, int x, int y, const wxBitmap* pressed, const wxString& text,
            int left, int top, int right, int bottom);
  void SetBkgColor(const wxColour& colour);

  operator wxWindow*() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A push (or radio) button that sizes itself to its caption and margins. A click reaches the
// parent as a command event (wxEVT_BUTTON) carrying the button's id.
class PANE_API DhSwitchButton {
 public:
  DhSwitchButton();
  ~DhSwitchButton();
  DhSwitchButton(const DhSwitchButton&) = delete;
  DhSwitchButton& operator=(const DhSwitchButton&) = delete;

  void SetDpiScale(double scale);
  // Creates the button as a child of `parent` with caption font `font` and control id `id`.
  bool CreateButton(wxWindow* parent, const wxFont& font, int id);
  // Chained settings, applied by Init.
  DhSwitchButton& SetHMargin(int margin);
  DhSwitchButton& SetVMargin(int margin);
  DhSwitchButton& SetRoundRect(bool round);
  DhSwitchButton& SetRoundRectPoint(int radius);
  DhSwitchButton& SetBackgroundColor(const wxColour& colour);
  DhSwitchButton& SetRadio(bool radio);
  // Places the button at (x, y) with its caption and colours and sizes it to caption + margins.
  void Init(int x, int y, const wxString& text, const wxColour& normalBackground,
            const wxColour& normalText, const wxColour& pressedBackground,
            const wxColour& pressedText);
  void SetText(const wxString& text);
  void EnableWindow(bool enable);
  void MoveWindow(int x, int y, int width, int height, bool repaint = true);

  operator wxWindow*() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An edit box (single- or multi-line, per `style`: wxTextCtrl style bits such as
// wxTE_PASSWORD).
class PANE_API DhEdit {
 public:
  DhEdit();
  ~DhEdit();
  DhEdit(const DhEdit&) = delete;
  DhEdit& operator=(const DhEdit&) = delete;

  // Creates the box as a child of `parent` covering `rect` (parent client coordinates) with the
  // initial text. `style` and `extendedStyle` are wx style bits (the second is added to the
  // window's extra style); `parameter` is unused here. False when the window cannot be created.
  bool Create(wxWindow* parent, const wxRect& rect, const wxString& text, long style,
              long extendedStyle, int id, void* parameter);
  void SetFont(const wxFont& font);
  // Refuses input beyond `characters` characters (typed or pasted).
  void SetLimitText(int characters);
  wxString GetText() const;
  // Called on the user-interface thread with the key code after each key release (Enter is 13).
  void setFuncKeyUpCallback(std::function<void(int keyCode)> callback);
  // Called on the user-interface thread after every change of the text, however it came
  // (typing, pasting or cutting with the mouse, the program).
  void SetTextChangedCallback(std::function<void()> callback);

  operator wxWindow*() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A drop shadow around a top-level window: follows the target and is shown and hidden with it.
class PANE_API DhThemedShadowWnd {
 public:
  DhThemedShadowWnd();
  ~DhThemedShadowWnd();
  DhThemedShadowWnd(const DhThemedShadowWnd&) = delete;
  DhThemedShadowWnd& operator=(const DhThemedShadowWnd&) = delete;

  // Creates the shadow for `target`. False when the window cannot be created.
  bool Create(wxWindow* target);
  // Width of the shadow in pixels.
  void SetShadowSize(int size);

  operator wxWindow*() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // PANE_CONTROLS_H_
