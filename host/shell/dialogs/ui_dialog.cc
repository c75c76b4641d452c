#include "shell/dialogs/ui_dialog.h"

#include <glog/logging.h>
#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/graphics.h>

#include <memory>

#include "ostrevan/host_settings.h"
#include "pane/draw_utils.h"
#include "pane/window_manager.h"

namespace ostrevan::shell {
namespace {

// The dialogs' drop shadow, in pixels (not scaled).
constexpr int kDialogShadowSize = 4;

const wxColour kFrameGrey(127, 127, 127);
constexpr char kTitleFontKey[] = "font:gdiplus:16:normal";
constexpr int kLeftButton = 1;

// Dialogs that act modal while shown, counted per owner window (user-interface thread only).
OwnerDisableCount& DisabledOwners() {
  static OwnerDisableCount count;
  return count;
}

}  // namespace

UiDialog::UiDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                   const wxBitmap* closePressed)
    : resources_(resources),
      frame_(DialogFrameLayout(resources.scale)),
      closeNormal_(closeNormal),
      closePressed_(closePressed) {}

UiDialog::~UiDialog() {
  if (disabledOwner_ && DisabledOwners().Release(disabledOwner_.get()))
    disabledOwner_->Enable(true);
}

void UiDialog::SetTitleText(const wxString& title) {
  title_ = title;
  // Also the window's name, which is how people and tools find it.
  if (built_)
    SetTitle(title);
}

void UiDialog::SetRequestedSize(wxWindow* owner, int width, int height) {
  owner_ = owner;
  width_ = width;
  height_ = height;
}

bool UiDialog::Build(wxWindow* owner) {
  if (built_)
    return true;
  if (owner != nullptr)
    owner_ = owner;
  if (owner_ == nullptr)
    owner_ = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
  // No window-manager decoration: the dialog draws its own title bar and frame.
  if (!wxDialog::Create(owner_, wxID_ANY, title_, wxDefaultPosition, wxSize(width_, height_),
                        wxBORDER_NONE)) {
    LOG(ERROR) << "Cannot create the dialog \"" << title_.utf8_string() << "\"";
    return false;
  }
  built_ = true;
  // Enter and Escape are not shortcuts for any button of these dialogs.
  SetEscapeId(wxID_NONE);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &UiDialog::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &UiDialog::OnLeftDown, this);
  Bind(wxEVT_BUTTON, &UiDialog::OnButton, this);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCloseButton(); });
  BuildContent();
  if (shadow_.Create(this))
    shadow_.SetShadowSize(kDialogShadowSize);
  // GTK gives a top-level window without a sizer its natural size when it maps it; the place
  // and size worked out above are put back each time the dialog shows.
  placed_ = wxRect(GetPosition(), wxSize(width_, height_));
  Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    event.Skip();
    if (event.IsShown())
      SetSize(placed_);
  });
  return true;
}

int UiDialog::RunModal(wxWindow* owner) {
  if (!Build(owner))
    return -1;
  return ShowModal();
}

bool UiDialog::Create(wxWindow* owner, int width, int height) {
  owner_ = owner;
  width_ = width;
  height_ = height;
  Build(owner);
  return true;
}

wxRect UiDialog::CentredPlace() const {
  // Without an owner (the crash reporter's alert) the dialog is centred on the primary display.
  const wxRect owner = owner_ != nullptr ? owner_->GetScreenRect() : wxDisplay(0u).GetClientArea();
  const Box place = CentreOver(Box{owner.x, owner.y, owner.width, owner.height}, width_, height_);
  return wxRect(place.x, place.y, width_, height_);
}

void UiDialog::Recentre() {
  if (!built_)
    return;
  placed_ = CentredPlace();
  SetSize(placed_);
}

void UiDialog::BuildContent() {
  titleFont_ = FontOf(resources_, FontTable::kGdiplus, kTitleFontKey);
  titleBarColour_ = OptionColour(kColorTitleBackground, kFrameGrey);
  const wxRect place = CentredPlace();
  SetSize(place);
  SetClientSize(width_, height_);
  closeButton_.SetDpiScale(resources_.scale);
  closeButton_.CreateButton(this, kCloseResult, 1);
  closeButton_.Init(closeNormal_, frame_.closeX, frame_.closeY, closePressed_, wxString(), 0, 0, 0,
                    0);
  closeButton_.SetBkgColor(titleBarColour_);
}

void UiDialog::ShowDialog(bool show) {
  if (show && !disabledOwner_ && owner_ != nullptr) {
    disabledOwner_ = owner_;
    if (DisabledOwners().Acquire(owner_))
      owner_->Enable(false);
  } else if (!show && disabledOwner_) {
    if (DisabledOwners().Release(disabledOwner_.get()))
      disabledOwner_->Enable(true);
    disabledOwner_ = nullptr;
  }
  Show(show);
}

void UiDialog::MoveBy(int dx, int dy) {
  const wxPoint at = GetPosition();
  Move(at.x + dx, at.y + dy, wxSIZE_USE_EXISTING);
}

void UiDialog::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  PaintDialog(dc);
}

void UiDialog::PaintDialog(wxDC& dc) {
  const wxSize client = GetClientSize();
  dc.SetPen(wxPen(kFrameGrey, 1));
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(0, 0, client.GetWidth(), client.GetHeight());
  // The bar covers the frame's top edge, as the close button's background does.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(titleBarColour_));
  dc.DrawRectangle(0, 0, client.GetWidth(), frame_.titleBarHeight);
  if (!title_.IsEmpty()) {
    std::unique_ptr<wxGraphicsContext> graphics(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (graphics) {
      graphics->SetFont(titleFont_, *wxWHITE);
      double width = 0;
      double height = 0;
      graphics->GetTextExtent(title_, &width, &height);
      const wxRect2DDouble box(
          frame_.titleX, TitleTop(frame_.titleBarHeight, static_cast<int>(height)), width, height);
      PaneUtils::DrawTextCenter(graphics.get(), box, title_, titleFont_, *wxWHITE);
    }
  }
  const Box body = DialogBody(client.GetWidth(), client.GetHeight(), frame_.titleBarHeight);
  PaintContent(dc, wxRect(body.x, body.y, body.width, body.height));
}

void UiDialog::PaintContent(wxDC&, const wxRect&) {}

void UiDialog::OnLeftDown(wxMouseEvent& event) {
  // Any empty spot drags the window, not only the title bar.
  const wxPoint at = ClientToScreen(event.GetPosition());
  PaneBeginMoveDrag(this, kLeftButton, at.x, at.y);
}

void UiDialog::OnButton(wxCommandEvent& event) {
  if (event.GetId() == kCloseResult) {
    OnCloseButton();
  } else {
    OnPushButton(event.GetId());
  }
}

void UiDialog::OnCloseButton() {
  MarkFinished();
  if (IsModal()) {
    EndModal(kCloseResult);
  } else {
    ShowDialog(false);
  }
}

void UiDialog::OnPushButton(int) {}

void UiDialog::EndWith(int code) {
  if (IsModal()) {
    EndModal(code);
  } else {
    ShowDialog(false);
  }
}

}  // namespace ostrevan::shell
