/*
 * Implements the host's custom message dialogs: a label that flows text runs and makes the link
 * runs clickable, an alert box with one or two buttons, an input box built on that alert, an alert
 * whose message may carry links, and the About box. Each dialog measures its texts, icon and
 * buttons into an input struct, hands it to a layout function (LayOutAlert, LayOutInputRow,
 * LayOutLinkAlert, LayOutAbout), then moves its controls to the returned boxes and paints from
 * them. A button press records `accepted_` and ends the dialog with the button's result id.
 * Content stored by SetContent is what BuildContent later measures and lays out.
 */
#include "shell/dialogs/message_dialogs.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>

#include <algorithm>
#include <memory>

#include "ostrevan/host_settings.h"
#include "ostrevan/product_identity.h"
#include "pane/draw_utils.h"
#include "shell/catalogue.h"

namespace ostrevan::shell {
namespace {

const wxColour kLinkBlue(0, 102, 204);
const wxColour kHintRed(255, 0, 0);
const wxColour kRightsGrey(127, 127, 127);
const wxColour kAboutFrame(221, 221, 221);
// OnKeyUp compares key codes against this; any other key only re-checks whether the box is empty.
constexpr int kEnterKey = 13;

// Empty text gives a zero extent without creating a DC; otherwise the text is measured on a client
// DC of `window` with `font`.
Extent TextExtent(wxWindow* window, const wxFont& font, const wxString& text) {
  if (text.IsEmpty())
    return Extent{};
  wxClientDC dc(window);
  dc.SetFont(font);
  const wxSize size = dc.GetTextExtent(text);
  return Extent{size.GetWidth(), size.GetHeight()};
}

// The callable keeps its own copies of the font and text but only the window pointer, and it opens
// a fresh client DC on every call, so `window` must still exist whenever the layout code measures
// with it.
MeasureWrapped WrappedIn(wxWindow* window, const wxFont& font, const wxString& text) {
  return [window, font, text](int width) {
    wxClientDC dc(window);
    dc.SetFont(font);
    return PaneUtils::MeasureWrapped(dc, text, width);
  };
}

wxRect RectOf(const Box& box) {
  return wxRect(box.x, box.y, box.width, box.height);
}

// A null or unloaded bitmap yields an empty extent for the layout.
Extent ImageExtent(const wxBitmap* image) {
  if (image == nullptr || !image->IsOk())
    return Extent{};
  return Extent{image->GetWidth(), image->GetHeight()};
}

// Does nothing without a usable icon or when the layout gave the icon box no width; the graphics
// context is released on return.
void DrawIcon(wxDC& dc, const wxBitmap* icon, const Box& box) {
  if (icon == nullptr || !icon->IsOk() || box.width <= 0)
    return;
  std::unique_ptr<wxGraphicsContext> graphics(wxGraphicsContext::CreateFromUnknownDC(dc));
  PaneUtils::DrawImage(graphics.get(), *icon, box.x, box.y, box.width, box.height);
}

}  // namespace

// ---- LinkLabel

LinkLabel::LinkLabel(wxWindow* parent, int id, const std::vector<LinkRun>& runs, const wxFont& font,
                     const wxColour& background)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      runs_(runs),
      background_(background),
      linkColour_(kLinkBlue) {
  // The paint handler clears and fills the whole background itself through the buffered DC.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetFont(font);
  Bind(wxEVT_PAINT, &LinkLabel::OnPaint, this);
  Bind(wxEVT_LEFT_UP, &LinkLabel::OnLeftUp, this);
  Bind(wxEVT_MOTION, &LinkLabel::OnMotion, this);
  // A press on the text is not a press on the dialog (which would start a drag).
  Bind(wxEVT_LEFT_DOWN, [](wxMouseEvent&) {});
}

// Clearing the pieces means RunAt finds no link until the next paint or MeasureHeight lays the new
// runs out.
void LinkLabel::SetRuns(const std::vector<LinkRun>& runs) {
  runs_ = runs;
  pieces_.clear();
  Refresh();
}

void LinkLabel::SetClickHandler(std::function<void(const std::string& url)> handler) {
  handler_ = std::move(handler);
}

// Flows the runs like inline text from a pen at (x, y), splitting each run into pieces that fit on
// a line. Example: width 100, pen at x=60; the next run gets room 40; if its first word does not
// fit, the pen moves to x=0 on the next line and that word is tried again with room 100.
void LinkLabel::LayOut(wxDC& dc, int width) {
  pieces_.clear();
  dc.SetFont(GetFont());
  const int lineHeight = dc.GetCharHeight();
  int x = 0;
  int y = 0;
  for (size_t run = 0; run < runs_.size(); ++run) {
    const wxString text = wxString::FromUTF8(runs_[run].text);
    // Each run is wrapped into the space left on the current line, then onto whole lines.
    wxString rest = text;
    while (!rest.IsEmpty()) {
      // At least 1, so WrapText never receives a zero or negative width when the pen has reached
      // the right edge.
      const int room = std::max(1, width - x);
      std::vector<wxString> lines = PaneUtils::WrapText(dc, rest, room);
      wxString first = lines.empty() ? rest : lines.front();
      // Nothing fits in what is left of this line: start a new line and retry the same text.
      if (first.IsEmpty() && x > 0) {
        x = 0;
        y += lineHeight;
        continue;
      }
      // Even a whole line holds nothing, so one character is placed; this guarantees that each
      // pass consumes text and the loop ends.
      if (first.IsEmpty())
        first = rest.Left(1);
      const int firstWidth = dc.GetTextExtent(first).GetWidth();
      // The piece would spill past the right edge of a partly used line, so it moves to the next
      // line instead.
      if (x > 0 && firstWidth > room) {
        x = 0;
        y += lineHeight;
        continue;
      }
      // The run index lets painting and hit tests find the run's link state and url.
      pieces_.push_back(Piece{first, static_cast<int>(run), wxRect(x, y, firstWidth, lineHeight)});
      // The blanks the wrap dropped at the break are part of what has been placed.
      size_t used = first.length();
      while (used < rest.length() && (rest[used] == ' ' || rest[used] == '\n'))
        ++used;
      // More text after this piece, or a wrap into several lines, means the next piece begins a
      // new line.
      const bool brokeLine = used < rest.length() || lines.size() > 1;
      rest = rest.Mid(used);
      if (brokeLine && !rest.IsEmpty()) {
        x = 0;
        y += lineHeight;
      } else {
        // When the run ends mid-line, the next run continues after it, leaving one space's width
        // when blanks followed the piece.
        x += firstWidth + (used > first.length() ? dc.GetTextExtent(" ").GetWidth() : 0);
      }
    }
  }
}

// Lays out at `width` (leaving pieces_ at that width) and returns the bottom of the lowest piece,
// or 0 for no text. Example: line height 18 with pieces at y=0 and y=18 gives bottoms 17 and 35,
// so the result is 36.
int LinkLabel::MeasureHeight(int width) {
  wxClientDC dc(this);
  LayOut(dc, width);
  int bottom = 0;
  for (const Piece& piece : pieces_)
    bottom = std::max(bottom, piece.rect.GetBottom() + 1);
  return bottom;
}

// The layout is redone at the current client width on every paint, so the pieces RunAt tests
// always match what is drawn.
void LinkLabel::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(background_));
  dc.Clear();
  LayOut(dc, GetClientSize().GetWidth());
  for (const Piece& piece : pieces_) {
    // Link runs are underlined in the link colour; all other runs are black.
    const bool link = runs_[static_cast<size_t>(piece.run)].isLink;
    wxFont font = GetFont();
    font.SetUnderlined(link);
    dc.SetFont(font);
    dc.SetTextForeground(link ? linkColour_ : *wxBLACK);
    dc.DrawText(piece.text, piece.rect.GetTopLeft());
  }
}

// Returns the run of the first link piece under `point`, or -1 over plain text, empty space, or
// before any layout.
int LinkLabel::RunAt(const wxPoint& point) const {
  for (const Piece& piece : pieces_) {
    if (piece.rect.Contains(point) && runs_[static_cast<size_t>(piece.run)].isLink)
      return piece.run;
  }
  return -1;
}

void LinkLabel::OnMotion(wxMouseEvent& event) {
  // wxNullCursor restores the default cursor away from links.
  SetCursor(RunAt(event.GetPosition()) >= 0 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
}

void LinkLabel::OnLeftUp(wxMouseEvent& event) {
  const int run = RunAt(event.GetPosition());
  // Without a handler, clicks on links are ignored.
  if (run >= 0 && handler_) {
    // Copied: the handler may replace the runs or end the dialog.
    const std::string url = runs_[static_cast<size_t>(run)].url;
    handler_(url);
  }
}

// ---- UiAlertDialog

UiAlertDialog::UiAlertDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                             const wxBitmap* closePressed, const wxBitmap* icon,
                             bool showSecondButton, const wxString& secondText,
                             const wxString& firstText)
    : UiDialog(resources, closeNormal, closePressed),
      showSecondButton_(showSecondButton),
      firstButtonText_(firstText),
      secondButtonText_(secondText),
      icon_(icon),
      messageFont_(FontOf(resources, FontTable::kGdi, "font:16:normal")),
      buttonFont_(FontOf(resources, FontTable::kGdiplus, "font:gdiplus:17:normal")) {}

// A null `message` or `firstText` keeps the current value; nothing is laid out here.
void UiAlertDialog::SetContent(wxWindow* owner, int width, int height, const wxString* message,
                               const wxString* firstText) {
  SetRequestedSize(owner, width, height);
  if (message != nullptr)
    message_ = *message;
  if (firstText != nullptr)
    firstButtonText_ = *firstText;
}

// Order matters: the base builds the frame first, the buttons must exist before their sizes are
// measured, and the second button is hidden before the layout runs.
void UiAlertDialog::BuildContent() {
  UiDialog::BuildContent();
  CreateButtons();
  // The hidden button is still created and measured; `secondShown` tells the layout to leave it
  // out.
  if (!showSecondButton_)
    static_cast<wxWindow*>(secondButton_)->Hide();
  LayoutControls();
}

void UiAlertDialog::CreateButtons() {
  // Both buttons are set up the same way from this table; each button's result id is handed to
  // CreateButton, and OnPushButton receives it back.
  const std::pair<DhSwitchButton*, std::pair<int, const wxString*>> buttons[] = {
      {&firstButton_, {kFirstButtonResult, &firstButtonText_}},
      {&secondButton_, {kSecondButtonResult, &secondButtonText_}},
  };
  for (const auto& [button, idAndText] : buttons) {
    button->SetDpiScale(resources_.scale);
    button->CreateButton(this, buttonFont_, idAndText.first);
    button->SetHMargin(Scale(30)).SetVMargin(Scale(6));
    button->SetRoundRect(true).SetBackgroundColor(*wxWHITE).SetRoundRectPoint(Scale(6));
    button->SetRadio(false);
    InitPushButton(*button, *idAndText.second);
  }
}

// Before the button is created the window is null and the extent is empty.
Extent UiAlertDialog::ButtonExtent(const DhSwitchButton& button) const {
  const wxWindow* window = button;
  if (window == nullptr)
    return Extent{};
  const wxSize size = window->GetSize();
  return Extent{size.GetWidth(), size.GetHeight()};
}

// Gathers the measured extents for LayOutAlert and applies the boxes it returns.
void UiAlertDialog::LayoutControls() {
  AlertInput input;
  input.scale = resources_.scale;
  input.width = width_;
  input.height = height_;
  input.autoHeight = IsAutoHeight();
  input.titleBarHeight = frame_.titleBarHeight;
  input.icon = ImageExtent(icon_);
  input.firstButton = ButtonExtent(firstButton_);
  input.secondButton = ButtonExtent(secondButton_);
  input.secondShown = showSecondButton_;
  input.measureMessage = WrappedIn(this, messageFont_, message_);
  layout_ = LayOutAlert(input);
  // The layout's height replaces the stored height, so with automatic height the dialog grows to
  // fit the wrapped message.
  height_ = layout_.height;
  MoveTo(secondButton_, layout_.second);
  MoveTo(firstButton_, layout_.first);
  SetClientSize(width_, height_);
  Refresh();
}

void UiAlertDialog::PaintContent(wxDC& dc, const wxRect&) {
  dc.SetFont(messageFont_);
  dc.SetTextForeground(*wxBLACK);
  PaneUtils::DrawWrapped(dc, message_, RectOf(layout_.message));
  DrawIcon(dc, icon_, layout_.icon);
}

// Closing counts as not accepted.
void UiAlertDialog::OnCloseButton() {
  accepted_ = false;
  EndWith(kCloseResult);
}

void UiAlertDialog::Accept() {
  accepted_ = true;
  EndWith(kFirstButtonResult);
}

// Ids other than the two button results are ignored.
void UiAlertDialog::OnPushButton(int id) {
  if (id == kFirstButtonResult) {
    Accept();
  } else if (id == kSecondButtonResult) {
    accepted_ = false;
    EndWith(kSecondButtonResult);
  }
}

// ---- UiInputDialog

UiInputDialog::UiInputDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                             const wxBitmap* closePressed, const wxBitmap* icon, bool passwordMode,
                             const wxString& secondText, const wxString& firstText,
                             const wxString& label)
    : UiAlertDialog(resources, closeNormal, closePressed, icon, true, secondText, firstText),
      passwordMode_(passwordMode),
      label_(label),
      inputFont_(FontOf(resources, FontTable::kGdi, "font:16:normal")) {}

// Runs inside the base BuildContent, so the edit box exists before LayoutControls sizes it; the
// first button starts disabled so an empty entry cannot be accepted.
void UiInputDialog::CreateButtons() {
  UiAlertDialog::CreateButtons();
  // Created with an empty rectangle; LayoutControls gives it its real size.
  edit_.Create(this, wxRect(), wxString(), passwordMode_ ? wxTE_PASSWORD : 0, 0, 0, nullptr);
  edit_.SetFont(inputFont_);
  edit_.SetLimitText(kInputMaxLength);
  edit_.setFuncKeyUpCallback([this](int keyCode) { OnKeyUp(keyCode); });
  // Every change counts, also one made with the mouse (paste, cut), not only key releases.
  edit_.SetTextChangedCallback([this] { FollowText(); });
  firstButton_.EnableWindow(false);
  static_cast<wxWindow*>(edit_)->SetFocus();
}

// Keeps the first button enabled only while the box holds text.
void UiInputDialog::FollowText() {
  firstButton_.EnableWindow(!edit_.GetText().IsEmpty());
}

// Enter with text stores the text and accepts just like the first button; Enter on an empty box
// does nothing.
void UiInputDialog::OnKeyUp(int keyCode) {
  if (keyCode != kEnterKey) {
    FollowText();
    return;
  }
  if (edit_.GetText().IsEmpty())
    return;
  inputText_ = edit_.GetText();
  Accept();
}

// The text is copied before the base ends the dialog, so `inputText_` holds it once accepted; the
// second button and close leave it untouched.
void UiInputDialog::OnPushButton(int id) {
  if (id == kFirstButtonResult) {
    // The button may be clicked only while enabled, that is while there is text.
    if (edit_.GetText().IsEmpty())
      return;
    inputText_ = edit_.GetText();
  }
  UiAlertDialog::OnPushButton(id);
}

// The base layout runs first because the input row is placed relative to `layout_`; with no hint
// the measure callable stays default-constructed.
void UiInputDialog::LayoutControls() {
  UiAlertDialog::LayoutControls();
  MeasureWrapped hint;
  if (!hint_.IsEmpty())
    hint = WrappedIn(this, inputFont_, hint_);
  row_ =
      LayOutInputRow(resources_.scale, width_, layout_, TextExtent(this, inputFont_, label_), hint);
  static_cast<wxWindow*>(edit_)->SetSize(RectOf(row_.edit));
}

// The label is drawn black and the hint, when present, wrapped in red below the alert content.
void UiInputDialog::PaintContent(wxDC& dc, const wxRect& body) {
  UiAlertDialog::PaintContent(dc, body);
  dc.SetFont(inputFont_);
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(label_, row_.label.x, row_.label.y);
  if (!hint_.IsEmpty()) {
    dc.SetTextForeground(kHintRed);
    PaneUtils::DrawWrapped(dc, hint_, RectOf(row_.hint));
  }
}

// ---- UiLinkAlertDialog

UiLinkAlertDialog::UiLinkAlertDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                                     const wxBitmap* closePressed, const wxBitmap* icon,
                                     bool showSecondButton, bool centreOnInit,
                                     const wxString& secondText, const wxString& firstText)
    : UiDialog(resources, closeNormal, closePressed),
      showSecondButton_(showSecondButton),
      centreOnInit_(centreOnInit),
      firstButtonText_(firstText),
      secondButtonText_(secondText),
      icon_(icon) {}

// The markup is parsed into runs; `message_` keeps their plain text for when no run is a link.
void UiLinkAlertDialog::SetContent(wxWindow* owner, int width, int height,
                                   const std::string& message, const wxString* firstText) {
  SetRequestedSize(owner, width, height);
  runs_ = ParseLinkMarkup(message);
  message_ = wxString::FromUTF8(LinkMarkupText(runs_));
  if (firstText != nullptr)
    firstButtonText_ = *firstText;
}

// Fonts, buttons and the link label are created and the layout computed here, from the runs and
// size stored by SetContent.
void UiLinkAlertDialog::BuildContent() {
  UiDialog::BuildContent();
  headingFont_ = FontOf(resources_, FontTable::kGdi, "font:17:bold");
  messageFont_ = FontOf(resources_, FontTable::kGdi, "font:16:normal");
  buttonFont_ = FontOf(resources_, FontTable::kGdiplus, "font:gdiplus:17:bold");
  const std::pair<DhSwitchButton*, std::pair<int, const wxString*>> buttons[] = {
      {&firstButton_, {kFirstButtonResult, &firstButtonText_}},
      {&secondButton_, {kSecondButtonResult, &secondButtonText_}},
  };
  for (const auto& [button, idAndText] : buttons) {
    button->SetDpiScale(resources_.scale);
    button->CreateButton(this, buttonFont_, idAndText.first);
    button->SetHMargin(Scale(10)).SetVMargin(Scale(6)).SetRadio(false);
    InitPushButton(*button, *idAndText.second);
  }
  const bool hasLink =
      std::any_of(runs_.begin(), runs_.end(), [](const LinkRun& run) { return run.isLink; });
  // A LinkLabel is made only when some run is a link; otherwise PaintContent draws the plain
  // message.
  if (hasLink) {
    linkLabel_ = new LinkLabel(this, 5054, runs_, messageFont_, *wxWHITE);
    linkLabel_->SetClickHandler([this](const std::string& url) { OnLink(url); });
  }
  if (!showSecondButton_)
    static_cast<wxWindow*>(secondButton_)->Hide();

  LinkAlertInput input;
  input.scale = resources_.scale;
  input.width = width_;
  input.height = height_;
  input.icon = ImageExtent(icon_);
  input.heading = TextExtent(this, headingFont_, heading_);
  const wxWindow* first = firstButton_;
  const wxWindow* second = secondButton_;
  input.firstButton = Extent{first->GetSize().GetWidth(), first->GetSize().GetHeight()};
  input.secondButton = Extent{second->GetSize().GetWidth(), second->GetSize().GetHeight()};
  input.secondShown = showSecondButton_;
  if (linkLabel_ != nullptr) {
    // Measuring through the label's own layout makes the reserved height match how the label will
    // flow the runs.
    input.measureMessage = [this](int width) { return linkLabel_->MeasureHeight(width); };
  } else {
    input.measureMessage = WrappedIn(this, messageFont_, message_);
  }
  layout_ = LayOutLinkAlert(input);
  // The label child covers the message box; without it the message is painted there instead.
  if (linkLabel_ != nullptr)
    linkLabel_->SetSize(RectOf(layout_.message));
  MoveTo(secondButton_, layout_.second);
  MoveTo(firstButton_, layout_.first);
  if (centreOnInit_)
    CentreOnParent();
}

void UiLinkAlertDialog::PaintContent(wxDC& dc, const wxRect&) {
  DrawIcon(dc, icon_, layout_.icon);
  if (linkLabel_ == nullptr) {
    dc.SetFont(messageFont_);
    dc.SetTextForeground(*wxBLACK);
    PaneUtils::DrawWrapped(dc, message_, RectOf(layout_.message));
  }
  if (!heading_.IsEmpty()) {
    dc.SetFont(headingFont_);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(heading_, layout_.heading.x, layout_.heading.y);
  }
}

// A set link handler decides: true ends the dialog as accepted with the first result, false keeps
// it open. Without a handler the url is opened and the dialog stays.
void UiLinkAlertDialog::OnLink(const std::string& url) {
  if (linkHandler_) {
    if (linkHandler_(url)) {
      accepted_ = true;
      EndWith(kFirstButtonResult);
    }
    return;
  }
  OpenLink(url);
}

void UiLinkAlertDialog::OnCloseButton() {
  accepted_ = false;
  EndWith(kCloseResult);
}

void UiLinkAlertDialog::OnPushButton(int id) {
  if (id == kFirstButtonResult) {
    accepted_ = true;
    EndWith(kFirstButtonResult);
  } else if (id == kSecondButtonResult) {
    accepted_ = false;
    EndWith(kSecondButtonResult);
  }
}

// ---- UiAboutDialog

UiAboutDialog::UiAboutDialog(const DialogResources& resources, const wxBitmap* closeNormal,
                             const wxBitmap* closePressed, const std::string& buildYear)
    : UiAlertDialog(resources, closeNormal, closePressed, nullptr, false, wxString(), Tr("ok")) {
  // All About texts are built here; FillValue puts the brand (and build year) into the translated
  // templates.
  productName_ = wxString::FromUTF8(ProductDisplayName());
  versionLine_ = Tr("version") + ": " + wxString::FromUTF8(ProductVersion());
  moreInfoLine_ =
      wxString::FromUTF8(FillValue(Tr("more-info-visit-%s").utf8_string(), ProductBrand()));
  rightsLine_ = wxString::FromUTF8(
      FillValue(Tr("copyright-%s").utf8_string(), buildYear + " " + ProductBrand()));
  const char* url = FindUrl("url:brand");
  // With no url found, `brandUrl_` stays empty and BuildContent adds no link.
  brandUrl_ = url == nullptr ? std::string() : std::string(url);
}

void UiAboutDialog::BuildContent() {
  // Only the frame of the base: the About box places its one button itself.
  UiDialog::BuildContent();
  // The About box uses its own fonts, laid out by LayOutAbout rather than the alert layout.
  nameFont_ = FontOf(resources_, FontTable::kGdiplus, "font:gdiplus:19:bold");
  textFont_ = FontOf(resources_, FontTable::kGdiplus, "font:gdiplus:17:normal");
  boldFont_ = FontOf(resources_, FontTable::kGdiplus, "font:gdiplus:17:bold");
  const wxFont linkFont = FontOf(resources_, FontTable::kGdi, "font:16:normal");
  // Colours come from the options, with these fallbacks when unset.
  selectColour_ = OptionColour(kColorCategorySelectedBackground, wxColour(220, 232, 248));
  bandColour_ = OptionColour(kColorTitleBackground, wxColour(127, 127, 127));
  // The close button sits on the coloured band, so its background matches it.
  closeButton_.SetBkgColor(bandColour_);
  // Null when there is no image lookup or it finds nothing; PaintDialog then skips the icon.
  appIcon_ = resources_.findImage ? resources_.findImage(kApplicationImage) : nullptr;

  // Only the first button is created here; the About box has no second button.
  firstButton_.SetDpiScale(resources_.scale);
  firstButton_.CreateButton(this, boldFont_, kFirstButtonResult);
  firstButton_.SetHMargin(Scale(24)).SetVMargin(Scale(6)).SetRadio(false);
  InitPushButton(firstButton_, firstButtonText_);

  // Only the heights of the centred lines matter; the link needs its full extent because a
  // LinkLabel child is sized to it.
  AboutInput input;
  input.scale = resources_.scale;
  input.width = width_;
  input.height = height_;
  input.nameHeight = TextExtent(this, nameFont_, productName_).height;
  input.versionHeight = TextExtent(this, textFont_, versionLine_).height;
  input.moreInfoHeight = TextExtent(this, boldFont_, moreInfoLine_).height;
  input.rightsHeight = TextExtent(this, textFont_, rightsLine_).height;
  const wxString linkText = wxString::FromUTF8(brandUrl_);
  input.link = TextExtent(this, linkFont, linkText);
  input.button = ButtonExtent(firstButton_);
  about_ = LayOutAbout(input);
  MoveTo(firstButton_, about_.button);
  if (!brandUrl_.empty()) {
    auto* link =
        new LinkLabel(this, 5053, {LinkRun{brandUrl_, brandUrl_, true}}, linkFont, *wxWHITE);
    link->SetClickHandler([](const std::string& url) { OpenLink(url); });
    // A little wider than measured so that the underline and last letter are never cut.
    link->SetSize(RectOf(about_.link).Inflate(1, 0));
  }
}

// Paints the band above `bandBottom`, white below, a 2-pixel selection line at their boundary and
// a 1-pixel border, then the icon and the centred texts.
void UiAboutDialog::PaintDialog(wxDC& dc) {
  const wxSize client = GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(bandColour_));
  dc.DrawRectangle(0, 0, client.GetWidth(), about_.bandBottom);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(0, about_.bandBottom, client.GetWidth(), client.GetHeight() - about_.bandBottom);
  dc.SetPen(wxPen(selectColour_, 2));
  dc.DrawLine(0, about_.bandBottom, client.GetWidth(), about_.bandBottom);
  dc.SetPen(wxPen(kAboutFrame, 1));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, client.GetWidth(), client.GetHeight());

  std::unique_ptr<wxGraphicsContext> graphics(wxGraphicsContext::CreateFromUnknownDC(dc));
  // Without a graphics context only the background, line and border are drawn.
  if (!graphics)
    return;
  if (appIcon_ != nullptr)
    PaneUtils::DrawImage(graphics.get(), *appIcon_, about_.icon.x, about_.icon.y, about_.icon.width,
                         about_.icon.height);
  // Converts a layout box to the double rectangle DrawTextCenter takes.
  auto box = [](const Box& b) { return wxRect2DDouble(b.x, b.y, b.width, b.height); };
  PaneUtils::DrawTextCenter(graphics.get(), box(about_.name), productName_, nameFont_, *wxWHITE);
  PaneUtils::DrawTextCenter(graphics.get(), box(about_.version), versionLine_, textFont_, *wxWHITE);
  PaneUtils::DrawTextCenter(graphics.get(), box(about_.moreInfo), moreInfoLine_, boldFont_,
                            *wxBLACK);
  PaneUtils::DrawTextCenter(graphics.get(), box(about_.rights), rightsLine_, textFont_,
                            kRightsGrey);
}

}  // namespace ostrevan::shell
