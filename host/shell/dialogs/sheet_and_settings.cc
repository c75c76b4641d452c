/*
 * Holds two pieces of the shell's chrome. UiSheetDialog is a yellow strip across the top of a view
 * that shows one clickable notice and a close button, and slides in and out through motion_. That
 * motion is driven by a TipClock, either one passed in or the strip's own pair of timers.
 * Reposition recomputes the strip's place whenever the view is resized, and Apply is the one place
 * that matches the window's size, children and visibility to the motion. UiSettingDialog is a
 * modal dialog with a language choice: BuildContent creates its controls, measures the labels and
 * lays everything out once, PaintContent draws the frames from that layout, and the first button
 * records the chosen language.
 */
#include "shell/dialogs/sheet_and_settings.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <memory>

#include "ostrevan/host_settings.h"
#include "pane/draw_utils.h"

namespace ostrevan::shell {
namespace {

const wxColour kSheetYellow(255, 251, 210);
const wxColour kRoundGrey(128, 128, 128);
// Both are ids of child windows, so they need to differ from the close button's kCloseResult.
constexpr int kSheetLinkId = 5051;
constexpr int kLanguageComboId = 5053;

wxRect RectOf(const Box& box) {
  return wxRect(box.x, box.y, box.width, box.height);
}

// A window that is not yet created measures as an empty extent.
Extent SizeOf(const wxWindow* window) {
  if (window == nullptr)
    return Extent{};
  return Extent{window->GetSize().GetWidth(), window->GetSize().GetHeight()};
}

}  // namespace

// ---- UiSheetDialog

// The window's own two timers behind the motion's clock.
class UiSheetDialog::WindowClock : public TipClock {
 public:
  // Each timer's tick tells the strip which of the two timers fired.
  explicit WindowClock(UiSheetDialog* sheet) {
    slide_.Bind(wxEVT_TIMER, [sheet](wxTimerEvent&) { sheet->OnTimer(TipTimer::kSlide); });
    display_.Bind(wxEVT_TIMER, [sheet](wxTimerEvent&) { sheet->OnTimer(TipTimer::kDisplay); });
  }
  void Start(TipTimer timer, int periodMs) override { TimerOf(timer).Start(periodMs); }
  void Stop(TipTimer timer) override { TimerOf(timer).Stop(); }

 private:
  wxTimer& TimerOf(TipTimer timer) { return timer == TipTimer::kSlide ? slide_ : display_; }
  wxTimer slide_;
  wxTimer display_;
};

// Own timers are created only when no clock is given; motion_ runs on whichever clock is in use.
UiSheetDialog::UiSheetDialog(wxWindow* view, const DialogResources& resources, TipClock* clock)
    : wxWindow(view, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "sheet-tip"),
      resources_(resources),
      view_(view),
      ownClock_(clock == nullptr ? std::make_unique<WindowClock>(this) : nullptr),
      motion_(resources.scale, clock == nullptr ? ownClock_.get() : clock),
      topOffset_(ScaleOf(resources, 60)) {
  // The strip stays hidden until ShowFor makes the motion visible.
  wxWindow::Hide();
  // Required by the wxAutoBufferedPaintDC in the paint handler.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(kSheetYellow);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kSheetYellow));
    dc.Clear();
  });
  // The strip cannot be dragged; a press is simply taken.
  Bind(wxEVT_LEFT_DOWN, [](wxMouseEvent&) {});
  // The close button reports its click as a button event carrying kCloseResult.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
    if (event.GetId() == kCloseResult)
      HideStrip();
  });

  // Without findImage, the close button gets null bitmaps.
  const wxBitmap* closeNormal =
      resources.findImage ? resources.findImage(kCloseNormalImage) : nullptr;
  const wxBitmap* closePressed =
      resources.findImage ? resources.findImage(kClosePressedImage) : nullptr;
  closeButton_.SetDpiScale(resources.scale);
  closeButton_.CreateButton(this, kCloseResult, 1);
  closeButton_.Init(closeNormal, ScaleOf(resources, -8), ScaleOf(resources, 8), closePressed,
                    wxString(), 0, 0, 0, 0);
  closeButton_.SetBkgColor(kSheetYellow);
  // The close button and the link stay hidden until the motion settles; Apply shows them.
  static_cast<wxWindow*>(closeButton_)->Hide();

  link_ = new LinkLabel(this, kSheetLinkId, {},
                        FontOf(resources, FontTable::kGdi, "font:16:normal"), kSheetYellow);
  link_->Hide();
  // The clicked address is ignored: any click runs clickAction_ and then hides the strip.
  link_->SetClickHandler([this](const std::string&) {
    // Copied first: the action may set another one.
    const std::function<void()> action = clickAction_;
    if (action)
      action();
    HideStrip();
  });
  // Bound to this window as the handler, so the binding goes with the strip.
  view_->Bind(wxEVT_SIZE, &UiSheetDialog::OnViewSize, this);
}

void UiSheetDialog::OnViewSize(wxSizeEvent& event) {
  // Skipped so that the view's own size handling still runs.
  event.Skip();
  Reposition();
}

UiSheetDialog::~UiSheetDialog() {
  motion_.Hide();
}

// Takes effect only at the next Reposition, which comes from the next resize of the view or a
// direct call.
void UiSheetDialog::SetTopOffset(int pixels) {
  topOffset_ = pixels;
}

void UiSheetDialog::Reposition() {
  const wxSize client = view_->GetClientSize();
  // The placement is computed from the whole client area of the view, the top offset and the close
  // button's size.
  place_ = LayOutSheet(resources_.scale, Box{0, 0, client.GetWidth(), client.GetHeight()},
                       topOffset_, SizeOf(closeButton_));
  static_cast<wxWindow*>(closeButton_)->Move(place_.close.x, place_.close.y);
  link_->SetSize(RectOf(place_.link));
  Apply();
}

void UiSheetDialog::SetNotice(const wxString& text) {
  notice_ = text;
  // Empty text clears the label; any other text becomes a single run with an empty address.
  link_->SetRuns(text.IsEmpty() ? std::vector<LinkRun>{}
                                : std::vector<LinkRun>{LinkRun{text.utf8_string(), "", true}});
  Refresh();
}

// ShowFor(false) is the same as HideStrip; displayMs is passed to the motion as it stands.
void UiSheetDialog::ShowFor(bool show, int displayMs) {
  if (!show) {
    HideStrip();
    return;
  }
  // finished_ is cleared here and set again by HideStrip, or by a tick once the motion is no
  // longer visible.
  finished_ = false;
  motion_.Show(displayMs);
  Apply();
}

void UiSheetDialog::HideStrip() {
  finished_ = true;
  motion_.Hide();
  Apply();
}

void UiSheetDialog::OnTimer(TipTimer timer) {
  motion_.OnTimer(timer);
  if (!motion_.Visible())
    finished_ = true;
  Apply();
}

void UiSheetDialog::Apply() {
  // Only the height follows the motion, so the strip grows and shrinks tick by tick while its
  // place stays fixed.
  SetSize(place_.strip.x, place_.strip.y, place_.strip.width, motion_.Height());
  // The children show only when the strip is settled, never while it slides.
  link_->Show(motion_.Settled());
  static_cast<wxWindow*>(closeButton_)->Show(motion_.Settled());
  if (motion_.Visible()) {
    // Above the module windows that share the view: GTK draws a parent's children in the
    // order they were added, whatever their stacking, and module windows are added after the
    // strip; passing it through the frame puts it back as the view's last child.
    if (!IsShown() && view_->GetChildren().GetLast()->GetData() != this) {
      Reparent(wxGetTopLevelParent(view_));
      Reparent(view_);
    }
    Show();
    Raise();
    Refresh();
  } else {
    wxWindow::Hide();
  }
}

// ---- UiSettingDialog

UiSettingDialog::UiSettingDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                                 const wxBitmap* closePressed, bool centreOnInit,
                                 const wxString& secondText, const wxString& firstText)
    : UiDialog(resources, closeNormal, closePressed),
      centreOnInit_(centreOnInit),
      firstButtonText_(firstText),
      secondButtonText_(secondText) {}

// languageCode_ has to be set before this runs, because the choices and their selection come from
// it.
void UiSettingDialog::BuildContent() {
  UiDialog::BuildContent();
  tabFill_ = OptionColour(kColorSettingsBackground, wxColour(247, 249, 252));
  borderColour_ = OptionColour(kColorSettingsBorder, wxColour(211, 218, 228));
  labelFont_ = FontOf(resources_, FontTable::kGdiplus, "font:gdiplus:16:normal");
  headerFont_ = FontOf(resources_, FontTable::kGdiplus, "font:gdiplus:16:bold");
  const std::pair<DhSwitchButton*, std::pair<int, const wxString*>> buttons[] = {
      {&firstButton_, {kFirstButtonResult, &firstButtonText_}},
      {&secondButton_, {kSecondButtonResult, &secondButtonText_}},
  };
  for (const auto& [button, idAndText] : buttons) {
    button->SetDpiScale(resources_.scale);
    button->CreateButton(this, headerFont_, idAndText.first);
    button->SetHMargin(Scale(20)).SetVMargin(Scale(6)).SetRadio(false);
    button->SetRoundRect(true).SetRoundRectPoint(Scale(4)).SetBackgroundColor(*wxWHITE);
    InitPushButton(*button, *idAndText.second);
  }
  generalText_ = Tr("general");
  languageText_ = Tr("language");

  choices_ = LanguageChoicesFor(languageCode_);
  languageCombo_ = new wxChoice(this, kLanguageComboId);
  languageCombo_->SetFont(FontOf(resources_, FontTable::kGdi, "font:16:normal"));
  for (const int code : choices_.codes)
    languageCombo_->Append(wxString::FromUTF8(LanguageName(code)));
  languageCombo_->SetSelection(choices_.selected);

  // Each label is measured with the font it is painted with, so the layout fits the drawn text.
  wxClientDC dc(this);
  SettingsInput input;
  input.scale = resources_.scale;
  input.width = width_;
  input.height = height_;
  input.titleBarHeight = frame_.titleBarHeight;
  input.firstButton = SizeOf(firstButton_);
  input.secondButton = SizeOf(secondButton_);
  dc.SetFont(headerFont_);
  const wxSize general = dc.GetTextExtent(generalText_);
  input.generalText = Extent{general.GetWidth(), general.GetHeight()};
  dc.SetFont(labelFont_);
  const wxSize language = dc.GetTextExtent(languageText_);
  input.languageText = Extent{language.GetWidth(), language.GetHeight()};
  layout_ = LayOutSettings(input);
  firstButton_.MoveWindow(layout_.first.x, layout_.first.y, layout_.first.width,
                          layout_.first.height);
  secondButton_.MoveWindow(layout_.second.x, layout_.second.y, layout_.second.width,
                           layout_.second.height);
  // The toolkit's drop-down list has a least height of its own; it is centred in the frame at
  // whatever height it takes.
  languageCombo_->SetSize(layout_.combo.x, layout_.combo.y, layout_.combo.width, -1);
  // The drop-down is centred by the larger of the two heights. For example, round.y 100,
  // round.height 40 and a 30-pixel combo put it at y 105.
  const int comboHeight = std::max(layout_.combo.height, languageCombo_->GetSize().GetHeight());
  languageCombo_->Move(layout_.combo.x, layout_.round.y + (layout_.round.height - comboHeight) / 2);
  // Centred only after the size is final.
  if (centreOnInit_)
    CentreOnParent();
}

void UiSettingDialog::PaintContent(wxDC& dc, const wxRect&) {
  std::unique_ptr<wxGraphicsContext> graphics(wxGraphicsContext::CreateFromUnknownDC(dc));
  // CreateFromUnknownDC can fail; the content is then left unpainted.
  if (!graphics)
    return;
  graphics->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  const Box& tab = layout_.tab;
  const Box& group = layout_.group;
  graphics->SetBrush(wxBrush(tabFill_));
  graphics->SetPen(wxPen(borderColour_, 1));
  graphics->DrawRectangle(tab.x, tab.y, tab.width, tab.height);
  graphics->SetBrush(*wxTRANSPARENT_BRUSH);
  // With a transparent brush, the group box is drawn as an outline only.
  graphics->DrawRectangle(group.x, group.y, group.width, group.height);
  // The header text is inset Scale(6) on every side of the tab.
  const int grow = Scale(6);
  PaneUtils::DrawTextInRect(
      graphics.get(),
      wxRect2DDouble(tab.x + grow, tab.y + grow, tab.width - 2 * grow, tab.height - 2 * grow),
      generalText_, headerFont_, *wxBLACK);
  wxGraphicsPath round = graphics->CreatePath();
  const Box& r = layout_.round;
  PaneUtils::CreateRoundRect(&round, wxRect2DDouble(r.x, r.y, r.width, r.height),
                             layout_.roundRadius);
  graphics->SetPen(wxPen(kRoundGrey, 1));
  graphics->StrokePath(round);
  // The label sits on the frame's top edge and cuts it.
  const Box& label = layout_.label;
  graphics->SetPen(*wxTRANSPARENT_PEN);
  graphics->SetBrush(*wxWHITE_BRUSH);
  // Widened by 2 pixels at each side, so the white covers the frame's line behind the label.
  graphics->DrawRectangle(label.x - 2, label.y, label.width + 4, label.height);
  PaneUtils::DrawTextInRect(graphics.get(),
                            wxRect2DDouble(label.x, label.y, label.width, label.height),
                            languageText_, labelFont_, *wxBLACK);
}

void UiSettingDialog::OnCloseButton() {
  // The title-bar button is another way of saying "cancel".
  EndWith(kSecondButtonResult);
}

void UiSettingDialog::OnPushButton(int id) {
  if (id == kFirstButtonResult) {
    // The code is recorded only on the first button; cancelling leaves chosenCode_ as it was.
    chosenCode_ = ChosenLanguageCode(choices_, languageCombo_->GetSelection(), languageCode_);
    EndWith(kFirstButtonResult);
  } else if (id == kSecondButtonResult) {
    EndWith(kSecondButtonResult);
  }
}

}  // namespace ostrevan::shell
