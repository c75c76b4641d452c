/*
 * Shows one run of a shared ProgressRun: StartProgress resets the run and its own state, stores
 * the run's options and starts a 500 ms refresh timer. OnTimer copies the run's snapshot into
 * shown_ and repaints only when the value, total or text changed; PaintContent draws only from
 * shown_. When a snapshot reports finished, the dialog either paints the final line and hides
 * itself after a short delay, or turns "cancel" into "ok". Closing goes through OnUserClose (user)
 * or CancelFromOwner (any thread), and ClaimFinish decides which one may end the run. BuildContent
 * has to run before StartProgress, because it creates the buttons, reads the texts StartProgress
 * sets and binds both timers.
 */
#include "shell/dialogs/progress_dialog.h"

#include <wx/control.h>
#include <wx/image.h>

#include <utility>

#include "marrow/utility_app.h"
#include "ostrevan/display_scale.h"
#include "ostrevan/host_settings.h"

namespace ostrevan::shell {
namespace {

// The two ids tell the two timers apart, since both send wxEVT_TIMER to this same window.
constexpr int kRefreshTimerId = 1;
// The dialog polls the run twice a second; the run does not push changes to the window.
constexpr int kRefreshMs = 500;
constexpr int kCloseTimerId = 2;
// How long the final state stays visible before a run that asked for it closes by itself.
constexpr int kAutoCloseDelayMs = 500;
const wxColour kBarFrame(221, 221, 221);
const wxColour kBarDefault(58, 70, 87);
constexpr char kStatusFontKey[] = "font:16:normal";
constexpr char kButtonFontKey[] = "font:gdiplus:16:bold";

// Run texts are held as UTF-8 std::string and converted at each paint.
wxString FromUtf8(const std::string& text) {
  return wxString::FromUTF8(text.c_str());
}

}  // namespace

UiProgressDialog::UiProgressDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                                   const wxBitmap* closePressed)
    : UiDialog(resources, closeNormal, closePressed),
      timer_(this, kRefreshTimerId),
      closeTimer_(this, kCloseTimerId) {}

// Runs before any member is destroyed, so the action still sees the whole dialog.
UiProgressDialog::~UiProgressDialog() {
  if (destroyAction_)
    destroyAction_();
}

void UiProgressDialog::BuildContent() {
  UiDialog::BuildContent();
  statusFont_ = FontOf(resources_, FontTable::kGdi, kStatusFontKey);
  buttonFont_ = FontOf(resources_, FontTable::kGdiplus, kButtonFontKey);
  barColour_ = OptionColour(kColorTitleBackground, kBarDefault);
  openFolderText_ = Tr("open-folder");
  cancelText_ = Tr("cancel");
  okText_ = Tr("ok");
  // Each button's id comes back to OnPushButton as kFirstButtonResult or kSecondButtonResult.
  const std::pair<DhSwitchButton*, std::pair<int, const wxString*>> buttons[] = {
      {&firstButton_, {kFirstButtonResult, &openFolderText_}},
      {&secondButton_, {kSecondButtonResult, &cancelText_}},
  };
  for (const auto& [button, idAndText] : buttons) {
    button->SetDpiScale(resources_.scale);
    button->CreateButton(this, buttonFont_, idAndText.first);
    button->SetHMargin(Scale(10)).SetVMargin(Scale(8)).SetRadio(false);
    button->SetRoundRect(true).SetRoundRectPoint(Scale(4)).SetBackgroundColor(*wxWHITE);
    InitPushButton(*button, *idAndText.second);
  }
  Bind(wxEVT_TIMER, &UiProgressDialog::OnTimer, this, kRefreshTimerId);
  // The delayed auto-close hides through CloseSilently, so a run that closes by itself never calls
  // onClose_.
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { CloseSilently(); }, kCloseTimerId);
  // Laid out only after both buttons exist, so the layout gets their real sizes.
  LayoutControls();
}

void UiProgressDialog::LayoutControls() {
  ProgressInput input;
  input.scale = resources_.scale;
  input.client = Extent{width_, height_};
  // Gives an empty extent for a button whose window has not been created yet.
  const auto extent = [](const DhSwitchButton& button) {
    const wxWindow* window = button;
    return window == nullptr ? Extent{}
                             : Extent{window->GetSize().GetWidth(), window->GetSize().GetHeight()};
  };
  input.firstButton = extent(firstButton_);
  input.secondButton = extent(secondButton_);
  if (image_.IsOk()) {
    input.image = Extent{image_.GetWidth(), image_.GetHeight()};
  }
  layout_ = LayOutProgress(input);
  MoveTo(firstButton_, layout_.first);
  MoveTo(secondButton_, layout_.second);
  Refresh(false);
}

void UiProgressDialog::SetImage(const wxBitmap& image) {
  if (!image.IsOk()) {
    image_ = wxBitmap();
  } else {
    // Drawn at the display scale, smoothed once here rather than at every paint.
    wxImage picture = image.ConvertToImage();
    picture.Rescale(ScaledLength(picture.GetWidth(), resources_.scale),
                    ScaledLength(picture.GetHeight(), resources_.scale), wxIMAGE_QUALITY_HIGH);
    image_ = wxBitmap(picture);
  }
  // While hidden, the next StartProgress lays out anyway, so no work is wasted here.
  if (IsShown()) {
    LayoutControls();
  }
}

void UiProgressDialog::StartProgress(Start start) {
  // Stopped first, so that a pending auto-close from the previous run cannot hide this one.
  closeTimer_.Stop();
  run_.Reset();
  shown_ = ProgressSnapshot{};
  ResetState();
  SetImage(start.image);
  outputDir_ = start.outputDir;
  if (!start.description.empty()) {
    run_.SetText(start.description);
  }
  if (!start.title.empty()) {
    SetTitleText(start.title);
  }
  autoClose_ = start.autoClose;
  {
    MutexLock lock(deviceMutex_);
    deviceId_ = start.deviceId;
  }
  onClose_ = std::move(start.onClose);
  // The previous run may have ended with the button reading "ok".
  secondButton_.SetText(cancelText_);
  EnableCancel(true);
  static_cast<wxWindow*>(firstButton_)->Show(!outputDir_.empty());
  LayoutControls();
  // Seeds the status text so the first paint shows the description without waiting 500 ms for the
  // timer.
  shown_.text = run_.Snapshot().text;
  timer_.Start(kRefreshMs);
  Recentre();
  ShowDialog(true);
  // Paints now rather than on the next idle pass.
  Update();
}

bool UiProgressDialog::CancelFromOwner(const std::string& deviceId) {
  {
    // The id is compared under the mutex because this may run on any thread while StartProgress
    // writes it.
    MutexLock lock(deviceMutex_);
    if (deviceId != deviceId_) {
      return false;
    }
  }
  // Only the mark here: the window and the module's callback belong to the UI thread.
  if (!run_.ClaimFinish()) {
    return false;
  }
  // Dropping the callback before hiding means no later path can call this run's onClose.
  CallAfter([this] {
    onClose_ = nullptr;
    CloseSilently();
  });
  return true;
}

void UiProgressDialog::CloseSilently() {
  timer_.Stop();
  closeTimer_.Stop();
  ShowDialog(false);
}

void UiProgressDialog::OnUserClose() {
  timer_.Stop();
  closeTimer_.Stop();
  // The callback is taken out and the member cleared before the call, so a callback that sets a
  // new close action or starts a new run keeps what it set.
  std::function<void()> onClose = std::move(onClose_);
  onClose_ = nullptr;
  ShowDialog(false);
  // Calls back only when this close claimed the finish; after the run ended or the owner
  // cancelled, the claim fails.
  if (run_.ClaimFinish() && onClose) {
    onClose();
  }
}

void UiProgressDialog::OnCloseButton() {
  OnUserClose();
}

void UiProgressDialog::OnPushButton(int id) {
  // "open-folder" leaves the dialog open.
  if (id == kFirstButtonResult) {
    if (!outputDir_.empty()) {
      BASUtilityApp::OpenFolder(outputDir_.wc_str());
    }
  } else if (id == kSecondButtonResult) {
    OnUserClose();
  }
}

void UiProgressDialog::OnTimer(wxTimerEvent&) {
  const ProgressSnapshot now = run_.Snapshot();
  if (now.value != shown_.value || now.total != shown_.total || now.text != shown_.text) {
    shown_ = now;
    Refresh(false);
  }
  if (!now.finished) {
    return;
  }
  // A finished run is read once; FinishedLine picks the last text and value and whether to close
  // by itself.
  timer_.Stop();
  const FinalLine line =
      FinishedLine(now, autoClose_, Tr("failed").utf8_string(), Tr("finish").utf8_string());
  shown_ = now;
  shown_.text = line.text;
  shown_.value = line.value;
  // The final state is painted at once and stays visible for kAutoCloseDelayMs before the close
  // timer hides it.
  if (line.autoClose) {
    Refresh(false);
    Update();
    closeTimer_.StartOnce(kAutoCloseDelayMs);
    return;
  }
  // The text changes width, so the buttons are laid out again; "ok" then goes through OnUserClose.
  secondButton_.SetText(okText_);
  LayoutControls();
}

void UiProgressDialog::EnableCancel(bool enable) {
  secondButton_.EnableWindow(enable);
}

void UiProgressDialog::PaintBar(wxDC& dc) {
  const Box& bar = layout_.bar;
  dc.SetPen(wxPen(kBarFrame, 1));
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRoundedRectangle(bar.x, bar.y, bar.width, bar.height, Scale(8) / 2.0);
  // The fill sits inside the frame, inset Scale(4) at each side and Scale(2) at top and bottom; a
  // 300-pixel bar at scale 1 gives an inner width of 292.
  const int innerX = bar.x + Scale(4);
  const int innerWidth = bar.width - 2 * Scale(4);
  const int fill = BarFillWidth(shown_.value, shown_.total, innerWidth);
  if (fill > 0) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(barColour_));
    dc.DrawRectangle(innerX, bar.y + Scale(2), fill, bar.height - 2 * Scale(2));
  }
}

void UiProgressDialog::PaintContent(wxDC& dc, const wxRect& body) {
  dc.SetFont(statusFont_);
  PaintBar(dc);
  const Box& bar = layout_.bar;
  const wxString percent = FromUtf8(PercentText(shown_.value, shown_.total));
  const wxSize percentSize = percent.empty() ? wxSize(0, 0) : dc.GetTextExtent(percent);
  const wxString text = FromUtf8(shown_.text);
  const int top = layout_.statusTop;
  // The status text stops Scale(40) short of the percentage. With the body's right edge at 400, a
  // 30-pixel percentage and scale 1, the text ends at 330.
  const int textRight = body.GetRight() - percentSize.GetWidth() - Scale(40);
  dc.SetTextForeground(*wxBLACK);
  // With no room left, the status line is skipped rather than drawn with a negative width.
  if (!text.empty() && textRight > layout_.text.x) {
    dc.DrawText(wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, textRight - layout_.text.x),
                layout_.text.x, top);
  }
  if (!percent.empty()) {
    // The percentage is right-aligned to the bar's right edge, on the status line.
    dc.DrawText(percent, bar.Right() - percentSize.GetWidth(), top);
  }
  if (image_.IsOk()) {
    dc.DrawBitmap(image_, layout_.image.x, layout_.image.y, true);
  }
}

}  // namespace ostrevan::shell
