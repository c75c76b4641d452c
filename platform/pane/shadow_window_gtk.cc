// The drop shadow of a top-level window on GTK 3: a translucent, click-through pop-up that
// lies around the target and follows it.
//
// A shadow needs per-pixel transparency, which only a compositing window manager gives. On a
// screen without one the shadow is not created at all: an opaque grey ring would look like a
// thick frame, and the target's own border already marks its edge.
#include <gtk/gtk.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/popupwin.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <memory>

#include "pane/controls.h"

namespace {

// The darkest alpha, next to the target; it fades to 0 at the shadow's outer edge.
constexpr double kInnerAlpha = 60.0;

class ShadowPopup : public wxPopupWindow {
 public:
  explicit ShadowPopup(int size) : size_(size) { SetBackgroundStyle(wxBG_STYLE_TRANSPARENT); }

  void SetShadowSize(int size) {
    size_ = std::max(0, size);
    Refresh();
  }
  int ShadowSize() const { return size_; }

  // Lets every pointer event through to the windows below.
  void MakeClickThrough() {
    GtkWidget* widget = GetHandle();
    if (widget == nullptr || !gtk_widget_get_realized(widget)) {
      return;
    }
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, nothing);
    cairo_region_destroy(nothing);
  }

  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc == nullptr) {
      return;
    }
    const wxSize client = GetClientSize();
    gc->SetCompositionMode(wxCOMPOSITION_SOURCE);
    gc->SetBrush(wxBrush(wxTransparentColour));
    gc->DrawRectangle(0, 0, client.GetWidth(), client.GetHeight());
    gc->SetCompositionMode(wxCOMPOSITION_OVER);
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    // Rings from the outside in, each one pixel wide and a little darker, quadratic so that
    // the shadow is dense near the target and soft at its edge.
    for (int ring = 0; ring < size_; ++ring) {
      const double closeness = static_cast<double>(ring + 1) / size_;
      const auto alpha = static_cast<unsigned char>(kInnerAlpha * closeness * closeness);
      gc->SetPen(wxPen(wxColour(0, 0, 0, alpha), 1));
      const double inset = ring + 0.5;
      gc->DrawRoundedRectangle(inset, inset, client.GetWidth() - 2 * inset,
                               client.GetHeight() - 2 * inset, size_ - ring);
    }
  }

 private:
  int size_;
};

// What the target's event handlers reach. They hold it weakly: the shadow object may go before
// its target, and a handler that finds it gone does nothing.
struct ShadowTracker {
  wxWindow* target = nullptr;
  ShadowPopup* popup = nullptr;
  int size = 0;

  void Follow() {
    if (popup == nullptr || target == nullptr) {
      return;
    }
    const auto* topLevel = wxDynamicCast(target, wxTopLevelWindow);
    if (!target->IsShown() || (topLevel != nullptr && topLevel->IsIconized())) {
      popup->Hide();
      return;
    }
    wxRect around = target->GetScreenRect();
    around.Inflate(size);
    popup->SetSize(around);
    if (!popup->IsShown()) {
      popup->Show();
      popup->MakeClickThrough();
      // Pop-ups are stacked above ordinary windows when they appear; the target goes back on top.
      target->Raise();
    }
  }

  void DestroyPopup() {
    if (popup != nullptr) {
      popup->Destroy();
      popup = nullptr;
    }
  }
};

}  // namespace

struct DhThemedShadowWnd::Impl {
  std::shared_ptr<ShadowTracker> tracker = std::make_shared<ShadowTracker>();
};

DhThemedShadowWnd::DhThemedShadowWnd() : impl_(std::make_unique<Impl>()) {}

DhThemedShadowWnd::~DhThemedShadowWnd() {
  impl_->tracker->DestroyPopup();
}

bool DhThemedShadowWnd::Create(wxWindow* target) {
  ShadowTracker& tracker = *impl_->tracker;
  if (target == nullptr || tracker.popup != nullptr) {
    return false;
  }
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr || !gdk_screen_is_composited(screen)) {
    return false;
  }
  auto* popup = new ShadowPopup(tracker.size);
  if (!popup->Create(target, wxBORDER_NONE)) {
    delete popup;
    return false;
  }
  popup->SetName("shadow");
  popup->Bind(wxEVT_PAINT, &ShadowPopup::OnPaint, popup);
  tracker.target = target;
  tracker.popup = popup;
  const std::weak_ptr<ShadowTracker> weak = impl_->tracker;
  auto follow = [weak, target](wxEvent& event) {
    event.Skip();
    // The target's new rectangle is known once the event has been handled.
    target->CallAfter([weak] {
      if (const auto alive = weak.lock()) {
        alive->Follow();
      }
    });
  };
  target->Bind(wxEVT_MOVE, follow);
  target->Bind(wxEVT_SIZE, follow);
  target->Bind(wxEVT_SHOW, follow);
  target->Bind(wxEVT_ICONIZE, follow);
  target->Bind(wxEVT_DESTROY, [weak, target](wxWindowDestroyEvent& event) {
    event.Skip();
    const auto alive = weak.lock();
    if (alive != nullptr && event.GetWindow() == target) {
      alive->target = nullptr;
      alive->DestroyPopup();
    }
  });
  tracker.Follow();
  return true;
}

void DhThemedShadowWnd::SetShadowSize(int size) {
  ShadowTracker& tracker = *impl_->tracker;
  tracker.size = std::max(0, size);
  if (tracker.popup != nullptr) {
    tracker.popup->SetShadowSize(tracker.size);
    tracker.Follow();
  }
}

DhThemedShadowWnd::operator wxWindow*() const {
  return impl_->tracker->popup;
}
