#include "shell/main_frame.h"

#include <glog/logging.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/region.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "marrow/task.h"
#include "marrow/utility_app.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/display_scale.h"
#include "ostrevan/manifest.h"
#include "ostrevan/product_identity.h"
#include "pane/dispatch_queue.h"
#include "pane/window_manager.h"
#include "shell/dialogs/dialog_service.h"
#include "shell/dialogs/sheet_and_settings.h"
#include "shell/hit_test.h"
#include "shell/window_services.h"
#include "update/update_dialogs.h"
#include "update/update_service.h"

namespace ostrevan::shell {
namespace {

constexpr char kCloseEnsure[] = "LIBPLATFORM_COMMAND_CLOSE_ENSURE";
constexpr char kSizeChange[] = "LIBWINDOW_COMMAND_SIZE_CHANGE";

// The frame's look: a 4-pixel light grey border around a white surface, corners rounded with
// 8 × 8 ellipses; the view is inset by 1 pixel and is 4 pixels smaller in each direction.
const wxColour kBorderColour(200, 200, 200);
constexpr int kFrameBorderWidth = 4;
constexpr int kCornerRadius = 4;
constexpr int kViewInset = 1;
constexpr int kViewShrink = 4;
constexpr int kShadowSize = 12;

// Timer 1 lays the view out once the size has stopped changing; timer 2 starts the automatic
// update check once the program is up.
constexpr int kLayoutTimerId = 1;
constexpr int kLayoutDelayMs = 100;
constexpr int kUpdateTimerId = 2;
constexpr int kUpdateCheckDelayMs = 2000;

constexpr int kLeftButton = 1;

// The closure message of the main dispatch queue (pane/dispatch_queue.h).
wxDEFINE_EVENT(kClosureEvent, wxThreadEvent);

bool PostClosure(wxWindow* window, DispatchQueue::Closure* closure) {
  auto* event = new wxThreadEvent(kClosureEvent, kDispatchClosureMessage);
  event->SetPayload(closure);
  wxQueueEvent(window->GetEventHandler(), event);
  return true;
}

wxStockCursor StockCursorFor(ResizeCursor cursor) {
  switch (cursor) {
    case ResizeCursor::kWestEast:
      return wxCURSOR_SIZEWE;
    case ResizeCursor::kNorthSouth:
      return wxCURSOR_SIZENS;
    case ResizeCursor::kNorthWestSouthEast:
      return wxCURSOR_SIZENWSE;
    case ResizeCursor::kNorthEastSouthWest:
      return wxCURSOR_SIZENESW;
    case ResizeCursor::kNone:
      break;
  }
  return wxCURSOR_ARROW;
}

PaneResizeEdge EdgeOf(FrameZone zone) {
  switch (zone) {
    case FrameZone::kLeft:
      return PaneResizeEdge::kLeft;
    case FrameZone::kRight:
      return PaneResizeEdge::kRight;
    case FrameZone::kTop:
      return PaneResizeEdge::kTop;
    case FrameZone::kBottom:
      return PaneResizeEdge::kBottom;
    case FrameZone::kTopLeft:
      return PaneResizeEdge::kTopLeft;
    case FrameZone::kTopRight:
      return PaneResizeEdge::kTopRight;
    case FrameZone::kBottomLeft:
      return PaneResizeEdge::kBottomLeft;
    case FrameZone::kBottomRight:
    case FrameZone::kCaption:
      break;
  }
  return PaneResizeEdge::kBottomRight;
}

// The window's outline: a rectangle whose corners follow quarter circles of kCornerRadius. A
// region, not a drawing path: a path shape paints the frame itself and would hide its border.
wxRegion RoundedRegion(int width, int height) {
  wxRegion region(0, 0, width, height);
  for (int row = 0; row < kCornerRadius; ++row) {
    const double dy = kCornerRadius - row - 0.5;
    const int inset = static_cast<int>(
        std::lround(kCornerRadius - std::sqrt(kCornerRadius * kCornerRadius - dy * dy)));
    if (inset <= 0) {
      continue;
    }
    region.Subtract(wxRect(0, row, inset, 1));
    region.Subtract(wxRect(width - inset, row, inset, 1));
    region.Subtract(wxRect(0, height - 1 - row, inset, 1));
    region.Subtract(wxRect(width - inset, height - 1 - row, inset, 1));
  }
  return region;
}

// The application icon in every size the product ships, for the task bar and the window list.
wxIconBundle LoadApplicationIcons() {
  constexpr int kIconSizes[] = {256, 128, 96, 64, 48, 32};
  wxIconBundle icons;
  wxLogNull quiet;  // a missing size is logged below, not shown in a message box
  for (const int size : kIconSizes) {
    const std::string path = ProductResourcesFolder() + "app-icon-" + std::to_string(size) + ".png";
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
      LOG(WARNING) << "Cannot load the application icon " << path;
      continue;
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    icons.AddIcon(icon);
  }
  return icons;
}

ScreenRect ScreenRectOf(const wxRect& rect) {
  return ScreenRect{rect.GetLeft(), rect.GetTop(), rect.GetLeft() + rect.GetWidth(),
                    rect.GetTop() + rect.GetHeight()};
}

}  // namespace

MainView::MainView(wxWindow* parent, const wxPoint& position, const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxCLIP_CHILDREN) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(*wxWHITE);
  Bind(wxEVT_PAINT, &MainView::OnPaint, this);
  Bind(wxEVT_SIZE, &MainView::OnSize, this);
}

void MainView::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
}

void MainView::OnSize(wxSizeEvent& event) {
  const wxSize size = event.GetSize();
  int32_t widthHeight[2] = {size.GetWidth(), size.GetHeight()};
  CommandMessage message{};
  message.command = kSizeChange;
  message.window = this;
  message.payload = widthHeight;
  SendHostCommand(&message);
  Refresh();
  event.Skip();
}

MainFrame::MainFrame(const WindowPlace& place, float scale, HostWindowServices* services)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxPoint(place.left, place.top),
              wxSize(place.width, place.height),
              wxBORDER_NONE | wxFRAME_SHAPED | wxCLIP_CHILDREN | wxRESIZE_BORDER),
      services_(services),
      scale_(scale),
      layoutTimer_(this, kLayoutTimerId),
      updateTimer_(this, kUpdateTimerId) {
  // The strips the view leaves free are all border; the colour also covers the moments before
  // the first paint.
  SetBackgroundColour(kBorderColour);
  Bind(kClosureEvent, &MainFrame::OnClosure, this);
  DispatchQueue::DispatchQueueInit(this);
  DispatchQueue::SetMainQueuePoster(&PostClosure);

  // Published, with its view, before any module loads: a module that asks for the frame (the
  // maximize toggle) or the view (the update check's window) while it loads finds them. The
  // view's first size reaches the modules later, once the toolkit lays the shown frame out.
  view_ = new MainView(
      this, wxPoint(kViewInset, kViewInset),
      wxSize(place.width - kViewShrink - kViewInset, place.height - kViewShrink - kViewInset));
  services_->SetFrame(this);

  SetIcons(LoadApplicationIcons());
  services_->FillFontTables();
  LoadManifestModules();

  if (DialogService* kit = services_->Dialogs(); kit != nullptr) {
    // The kit registers these two in its dialog registry, where its commands find them.
    kit->CreateSheetTip(view_);
    kit->CreateProgressDialog(view_);
    // Once the installer has taken over the program closes as the user would close it.
    updates_ = std::make_unique<update::UpdateService>(kit, view_, [this] { Close(); });
    kit->Registry().Register(DialogKind::kUpdateDownload, updates_->DownloadDialog());
    kit->Registry().Register(DialogKind::kUpdateList, updates_->ListDialog());
  }

  Bind(wxEVT_PAINT, &MainFrame::OnPaint, this);
  Bind(wxEVT_SIZE, &MainFrame::OnSize, this);
  Bind(wxEVT_MOTION, &MainFrame::OnMouseMove, this);
  Bind(wxEVT_LEFT_DOWN, &MainFrame::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &MainFrame::OnLeftUp, this);
  Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
  // A timer with an owner reports to the owner, told apart by the timer's id.
  Bind(wxEVT_TIMER, &MainFrame::OnLayoutTimer, this, kLayoutTimerId);
  Bind(wxEVT_TIMER, &MainFrame::OnUpdateTimer, this, kUpdateTimerId);

  if (shadow_.Create(this)) {
    shadow_.SetShadowSize(kShadowSize);
  } else {
    LOG(INFO) << "No drop shadow: the screen has no compositing window manager";
  }
  services_->CreateModuleWindows(view_);
  updateTimer_.StartOnce(kUpdateCheckDelayMs);
}

MainFrame::~MainFrame() {
  services_->SetFrame(nullptr);
}

void MainFrame::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetPen(wxPen(kBorderColour, kFrameBorderWidth));
  dc.SetBrush(*wxWHITE_BRUSH);
  const wxSize client = GetClientSize();
  dc.DrawRectangle(0, 0, client.GetWidth(), client.GetHeight());
}

void MainFrame::OnSize(wxSizeEvent& event) {
  const wxSize size = event.GetSize();
  if (size.GetWidth() != 0 && size.GetHeight() != 0) {
    SetShape(RoundedRegion(size.GetWidth(), size.GetHeight()));
    if (dragging_) {
      // While the user drags an edge the view follows once the drag is over.
      layoutPending_ = true;
      layoutTimer_.StartOnce(kLayoutDelayMs);
    } else {
      // Any other size change (maximize, the window manager tiling the frame) at once.
      LayOutView();
    }
  }
  // Not skipped: the default handling would stretch the frame's only child, the view, over
  // the whole frame and hide the border.
}

void MainFrame::LayOutView() {
  const wxSize client = GetClientSize();
  view_->SetSize(kViewInset, kViewInset, client.GetWidth() - kViewShrink,
                 client.GetHeight() - kViewShrink);
  view_->Refresh();
  Refresh(false);
}

void MainFrame::OnLayoutTimer(wxTimerEvent&) {
  // The toolkit's resize loop holds the pointer until the button is released; a pause in the
  // drag is not its end. Laying the view out only at the end spares the modules a re-layout for
  // every pause.
  if (wxGetMouseState().LeftIsDown()) {
    layoutTimer_.StartOnce(kLayoutDelayMs);
    return;
  }
  dragging_ = false;
  if (layoutPending_) {
    layoutPending_ = false;
    LayOutView();
  }
}

void MainFrame::OnUpdateTimer(wxTimerEvent&) {
  // Silent unless something is found.
  if (updates_ != nullptr) {
    updates_->CheckForUpdate(false, view_);
  }
}

void MainFrame::OnMouseMove(wxMouseEvent& event) {
  const wxPoint point = ClientToScreen(event.GetPosition());
  const FrameZone zone = shell::HitTest(ScreenRectOf(GetScreenRect()), point.x, point.y);
  SetCursor(wxCursor(StockCursorFor(CursorFor(zone))));
  event.Skip();
}

void MainFrame::OnLeftDown(wxMouseEvent& event) {
  const wxPoint point = ClientToScreen(event.GetPosition());
  const FrameZone zone = shell::HitTest(ScreenRectOf(GetScreenRect()), point.x, point.y);
  if (zone == FrameZone::kCaption) {
    PaneBeginMoveDrag(this, kLeftButton, point.x, point.y);
  } else {
    // The timer ends the drag state once the button is up, also when the size never changed.
    dragging_ = true;
    layoutTimer_.StartOnce(kLayoutDelayMs);
    PaneBeginResizeDrag(this, EdgeOf(zone), kLeftButton, point.x, point.y);
  }
}

void MainFrame::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
}

void MainFrame::OnClose(wxCloseEvent& event) {
  CommandMessage message{};
  message.command = kCloseEnsure;
  message.sender = BASUtilityApp::GetHostModuleHandle();
  SendCommand(&message);
  if (message.result != 0 && event.CanVeto()) {
    LOG(INFO) << "A module asked to keep the program open";
    event.Veto();
    return;
  }
  // A close that cannot be vetoed (the session ends) asked the modules all the same.
  // Work queued for the windows and tasks still running must not outlive them: a download
  // still running is cancelled, closures that never ran are dropped and the task pool's
  // workers end before the frame goes.
  if (updates_ != nullptr) {
    updates_->Shutdown();
  }
  // Module threads may still report progress; from here on that reaches no dialog.
  if (DialogService* kit = services_->Dialogs(); kit != nullptr) {
    kit->Shutdown();
  }
  DispatchQueue::DispatchQueueShutdown();
  DhTaskPool::Get()->Shutdown();
  Destroy();
}

void MainFrame::OnClosure(wxThreadEvent& event) {
  std::unique_ptr<DispatchQueue::Closure> closure(event.GetPayload<DispatchQueue::Closure*>());
  if (closure == nullptr || !*closure) {
    LOG(WARNING) << "An empty closure reached the main queue; skipped";
    return;
  }
  try {
    (*closure)();
  } catch (const std::exception& e) {
    LOG(ERROR) << "A closure on the main queue failed: " << e.what();
  } catch (...) {
    LOG(ERROR) << "A closure on the main queue failed with an unknown exception";
  }
}

void MainFrame::ToggleMaximize() {
  maximized_ = !maximized_;
  wxRect target;
  if (maximized_) {
    savedRect_ = GetScreenRect();
    target = wxDisplay(0u).GetClientArea();
  } else {
    target = savedRect_;
  }
  SetSize(target);
  Show();
  view_->SetSize(kViewInset, kViewInset, target.GetWidth() - kViewShrink,
                 target.GetHeight() - kViewShrink);
  view_->Show();
}

}  // namespace ostrevan::shell
