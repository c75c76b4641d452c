#include "pane/controls.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <cmath>

namespace {

int ScaledBy(int n, double scale) {
  return static_cast<int>(std::trunc(n * scale));
}

// A press turns into a click when the button is released over the control; the click reaches
// the parent as the command event of a push button.
void SendClick(wxWindow* control) {
  wxCommandEvent click(wxEVT_BUTTON, control->GetId());
  click.SetEventObject(control);
  control->ProcessWindowEvent(click);
}

// A negative coordinate counts from the parent's far edge to the control's far edge.
wxPoint FromEdges(wxWindow* parent, int x, int y, const wxSize& size) {
  const wxSize client = parent->GetClientSize();
  return wxPoint(x < 0 ? client.GetWidth() + x - size.GetWidth() : x,
                 y < 0 ? client.GetHeight() + y - size.GetHeight() : y);
}

// A button's window: pressed while the left button is held on it, and a click when the button
// is released over it.
class PressableWindow : public wxWindow {
 public:
  PressableWindow(wxWindow* parent, int id)
      : wxWindow(parent, id, wxDefaultPosition, wxSize(1, 1), wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
      pressed_ = true;
      CaptureMouse();
      Refresh();
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
      if (HasCapture())
        ReleaseMouse();
      const bool click = pressed_ && GetClientRect().Contains(event.GetPosition());
      pressed_ = false;
      Refresh();
      if (click)
        SendClick(this);
    });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { pressed_ = false; });
  }

 protected:
  bool pressed_ = false;
};

class ImageButtonWindow : public PressableWindow {
 public:
  ImageButtonWindow(wxWindow* parent, int id) : PressableWindow(parent, id) {
    Bind(wxEVT_PAINT, &ImageButtonWindow::OnPaint, this);
  }

  const wxBitmap* normal = nullptr;
  const wxBitmap* pressed = nullptr;

 private:
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxBitmap* image = pressed_ && pressed != nullptr ? pressed : normal;
    if (image == nullptr || !image->IsOk())
      return;
    std::unique_ptr<wxGraphicsContext> graphics(wxGraphicsContext::Create(dc));
    if (graphics) {
      const wxSize size = GetClientSize();
      graphics->DrawBitmap(*image, 0, 0, size.GetWidth(), size.GetHeight());
    }
  }
};

class PushButtonWindow : public PressableWindow {
 public:
  PushButtonWindow(wxWindow* parent, const wxFont& font, int id) : PressableWindow(parent, id) {
    SetFont(font);
    Bind(wxEVT_PAINT, &PushButtonWindow::OnPaint, this);
  }

  // The size of the caption plus the margins on each side.
  wxSize CaptionSize() const {
    wxClientDC dc(const_cast<PushButtonWindow*>(this));
    dc.SetFont(GetFont());
    const wxSize text = dc.GetTextExtent(caption.IsEmpty() ? wxString("M") : caption);
    return wxSize(text.GetWidth() + 2 * hMargin, text.GetHeight() + 2 * vMargin);
  }

  wxString caption;
  int hMargin = 0;
  int vMargin = 0;
  bool round = false;
  int radius = 0;
  wxColour surround = *wxWHITE;
  wxColour normalFill;
  wxColour normalText;
  wxColour pressedFill;
  wxColour pressedText;

 private:
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(surround));
    dc.Clear();
    wxColour fill = pressed_ ? pressedFill : normalFill;
    wxColour text = pressed_ ? pressedText : normalText;
    if (!IsEnabled()) {
      // Disabled: the colours washed out towards white.
      fill = fill.ChangeLightness(160);
      text = text.ChangeLightness(160);
    }
    std::unique_ptr<wxGraphicsContext> graphics(wxGraphicsContext::Create(dc));
    if (!graphics)
      return;
    graphics->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    graphics->SetPen(*wxTRANSPARENT_PEN);
    graphics->SetBrush(wxBrush(fill));
    if (round && radius > 0) {
      graphics->DrawRoundedRectangle(0, 0, size.GetWidth(), size.GetHeight(), radius);
    } else {
      graphics->DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    }
    graphics->SetFont(GetFont(), text);
    double width = 0;
    double height = 0;
    graphics->GetTextExtent(caption, &width, &height);
    graphics->DrawText(caption, (size.GetWidth() - width) / 2, (size.GetHeight() - height) / 2);
  }
};

}  // namespace

// ---- DhImgButton

struct DhImgButton::Impl {
  double scale = 1.0;
  wxWeakRef<wxWindow> window;
};

DhImgButton::DhImgButton() : impl_(std::make_unique<Impl>()) {}

DhImgButton::~DhImgButton() {
  if (impl_->window)
    impl_->window->Destroy();
}

void DhImgButton::SetDpiScale(double scale) {
  impl_->scale = scale;
}

bool DhImgButton::CreateButton(wxWindow* parent, int id, int /*flag: one layout here*/) {
  if (parent == nullptr)
    return false;
  impl_->window = new ImageButtonWindow(parent, id);
  return true;
}

void DhImgButton::Init(const wxBitmap* normal, int x, int y, const wxBitmap* pressed,
                       const wxString& text, int left, int top, int right, int bottom) {
  auto* button = static_cast<ImageButtonWindow*>(impl_->window.get());
  if (button == nullptr)
    return;
  button->normal = normal;
  button->pressed = pressed;
  button->SetToolTip(text.IsEmpty() ? wxString() : text);
  const wxSize image = normal != nullptr && normal->IsOk() ? normal->GetSize() : wxSize(16, 16);
  const wxSize size(ScaledBy(image.GetWidth(), impl_->scale) + left + right,
                    ScaledBy(image.GetHeight(), impl_->scale) + top + bottom);
  button->SetSize(wxRect(FromEdges(button->GetParent(), x, y, size), size));
  button->Refresh();
}

void DhImgButton::SetBkgColor(const wxColour& colour) {
  if (impl_->window) {
    impl_->window->SetBackgroundColour(colour);
    impl_->window->Refresh();
  }
}

DhImgButton::operator wxWindow*() const {
  return impl_->window.get();
}

// ---- DhSwitchButton

struct DhSwitchButton::Impl {
  double scale = 1.0;
  wxWeakRef<wxWindow> window;
  PushButtonWindow* Button() const { return static_cast<PushButtonWindow*>(window.get()); }
};

DhSwitchButton::DhSwitchButton() : impl_(std::make_unique<Impl>()) {}

DhSwitchButton::~DhSwitchButton() {
  if (impl_->window)
    impl_->window->Destroy();
}

void DhSwitchButton::SetDpiScale(double scale) {
  impl_->scale = scale;
}

bool DhSwitchButton::CreateButton(wxWindow* parent, const wxFont& font, int id) {
  if (parent == nullptr)
    return false;
  impl_->window = new PushButtonWindow(parent, font, id);
  return true;
}

DhSwitchButton& DhSwitchButton::SetHMargin(int margin) {
  if (PushButtonWindow* button = impl_->Button())
    button->hMargin = margin;
  return *this;
}

DhSwitchButton& DhSwitchButton::SetVMargin(int margin) {
  if (PushButtonWindow* button = impl_->Button())
    button->vMargin = margin;
  return *this;
}

DhSwitchButton& DhSwitchButton::SetRoundRect(bool round) {
  if (PushButtonWindow* button = impl_->Button())
    button->round = round;
  return *this;
}

DhSwitchButton& DhSwitchButton::SetRoundRectPoint(int radius) {
  if (PushButtonWindow* button = impl_->Button())
    button->radius = radius;
  return *this;
}

DhSwitchButton& DhSwitchButton::SetBackgroundColor(const wxColour& colour) {
  if (PushButtonWindow* button = impl_->Button())
    button->surround = colour;
  return *this;
}

DhSwitchButton& DhSwitchButton::SetRadio(bool /*radio: the dialogs use push buttons only*/) {
  return *this;
}

void DhSwitchButton::Init(int x, int y, const wxString& text, const wxColour& normalBackground,
                          const wxColour& normalText, const wxColour& pressedBackground,
                          const wxColour& pressedText) {
  PushButtonWindow* button = impl_->Button();
  if (button == nullptr)
    return;
  button->caption = text;
  // Also the window's label: what screen readers announce.
  button->SetLabel(text);
  button->normalFill = normalBackground;
  button->normalText = normalText;
  button->pressedFill = pressedBackground;
  button->pressedText = pressedText;
  const wxSize size = button->CaptionSize();
  button->SetSize(wxRect(FromEdges(button->GetParent(), x, y, size), size));
  button->Refresh();
}

void DhSwitchButton::SetText(const wxString& text) {
  if (PushButtonWindow* button = impl_->Button()) {
    button->caption = text;
    button->SetLabel(text);
    button->SetSize(button->CaptionSize());
    button->Refresh();
  }
}

void DhSwitchButton::EnableWindow(bool enable) {
  if (impl_->window) {
    impl_->window->Enable(enable);
    impl_->window->Refresh();
  }
}

void DhSwitchButton::MoveWindow(int x, int y, int width, int height, bool repaint) {
  if (impl_->window) {
    impl_->window->SetSize(x, y, width, height);
    if (repaint)
      impl_->window->Refresh();
  }
}

DhSwitchButton::operator wxWindow*() const {
  return impl_->window.get();
}

// ---- DhEdit

struct DhEdit::Impl {
  wxWeakRef<wxTextCtrl> window;
  std::function<void(int)> keyUp;
  std::function<void()> changed;
};

DhEdit::DhEdit() : impl_(std::make_unique<Impl>()) {}

DhEdit::~DhEdit() {
  if (impl_->window)
    impl_->window->Destroy();
}

bool DhEdit::Create(wxWindow* parent, const wxRect& rect, const wxString& text, long style,
                    long extendedStyle, int id, void* /*parameter*/) {
  if (parent == nullptr)
    return false;
  auto* edit = new wxTextCtrl(parent, id == 0 ? wxID_ANY : id, text, rect.GetPosition(),
                              rect.GetSize(), style);
  edit->SetExtraStyle(edit->GetExtraStyle() | extendedStyle);
  impl_->window = edit;
  Impl* impl = impl_.get();
  edit->Bind(wxEVT_KEY_UP, [impl](wxKeyEvent& event) {
    event.Skip();
    if (impl->keyUp) {
      const int key = event.GetKeyCode();
      impl->keyUp(key == WXK_NUMPAD_ENTER ? WXK_RETURN : key);
    }
  });
  edit->Bind(wxEVT_TEXT, [impl](wxCommandEvent& event) {
    event.Skip();
    if (impl->changed)
      impl->changed();
  });
  return true;
}

void DhEdit::SetFont(const wxFont& font) {
  if (impl_->window)
    impl_->window->SetFont(font);
}

void DhEdit::SetLimitText(int characters) {
  if (impl_->window)
    impl_->window->SetMaxLength(static_cast<unsigned long>(characters));
}

wxString DhEdit::GetText() const {
  return impl_->window ? impl_->window->GetValue() : wxString();
}

void DhEdit::setFuncKeyUpCallback(std::function<void(int keyCode)> callback) {
  impl_->keyUp = std::move(callback);
}

void DhEdit::SetTextChangedCallback(std::function<void()> callback) {
  impl_->changed = std::move(callback);
}

DhEdit::operator wxWindow*() const {
  return impl_->window.get();
}
