/*
 * Builds, lays out and paints the update service's two dialogs. The list dialog's BuildContent
 * reads its texts, fonts and colours and creates the two buttons, the history link and the
 * read-only notes box. It then passes the measured sizes to LayOutUpdateList and places each
 * control from the result; PaintDialog later draws the band and heading at positions from that
 * same layout. ClearNotes and AppendNotes fill the notes, and ShowDialog picks the scroll bar from
 * their line count. The download dialog paints the bar, a status line and an optional size line,
 * and tells closeAction on a user close whether the download had finished.
 */
#include "update/update_dialogs.h"

#include <wx/dcclient.h>

#include <vector>

#include "ostrevan/host_settings.h"
#include "pane/window_manager.h"
#include "update/update_model.h"

namespace ostrevan::update {
namespace {

using shell::Box;
using shell::Extent;
using shell::FontOf;
using shell::FontTable;
using shell::OptionColour;
using shell::Tr;

const wxColour kFramePenColour(221, 221, 221);
// Used as OptionColour's defaults for the band and the selection line.
const wxColour kDefaultBand(58, 70, 87);
const wxColour kDefaultSelect(220, 232, 248);
// The history link on the band: the dialog kit's blue would not read on the dark colour.
const wxColour kLinkOnBand(156, 200, 255);

wxRect RectOf(const Box& box) {
  return wxRect(box.x, box.y, box.width, box.height);
}

Extent SizeOf(wxWindow* window) {
  return window == nullptr ? Extent{}
                           : Extent{window->GetSize().GetWidth(), window->GetSize().GetHeight()};
}

}  // namespace

// ---- UiUpdateListDialog

UiUpdateListDialog::UiUpdateListDialog(const shell::DialogResources& resources,
                                       const wxBitmap* closeNormal, const wxBitmap* closePressed)
    : UiDialog(resources, closeNormal, closePressed) {}

void UiUpdateListDialog::BuildContent() {
  // The base content is built first; closeButton_, recoloured below, is the base's member.
  UiDialog::BuildContent();
  headingText_ = Tr("new-version-found-tip");
  // The window's name in window lists; the dialog paints the heading itself, not a title bar.
  SetTitleText(headingText_);
  moreText_ = Tr("read-more-versions");
  const char* history = FindUrl("url:history");
  // A missing history setting leaves an empty address rather than a null one.
  historyUrl_ = history == nullptr ? "" : history;
  headingFont_ = FontOf(resources_, FontTable::kGdi, "font:18:bold");
  notesFont_ = FontOf(resources_, FontTable::kGdi, "font:16:normal");
  buttonFont_ = FontOf(resources_, FontTable::kGdiplus, "font:gdiplus:15:bold");
  selectColour_ = OptionColour(kColorCategorySelectedBackground, kDefaultSelect);
  bandColour_ = OptionColour(kColorTitleBackground, kDefaultBand);
  // The close button sits on the band, so its background is the band's colour.
  closeButton_.SetBkgColor(bandColour_);

  struct ButtonSpec {
    DhSwitchButton* button;
    int id;
    const char* caption;
    const char* normalKey;
    const char* pressedKey;
  };
  // Both buttons go through one setup and differ only in id, caption and colour keys, each with a
  // fixed fallback colour.
  const ButtonSpec buttons[] = {
      {&remindButton_, kRemindLaterId, "remind-me-later", kColorButtonNormal, kColorButtonPressed},
      {&updateButton_, kUpdateNowId, "update-now", kColorAccentButtonNormal,
       kColorAccentButtonPressed},
  };
  for (const ButtonSpec& spec : buttons) {
    spec.button->SetDpiScale(resources_.scale);
    spec.button->CreateButton(this, buttonFont_, spec.id);
    spec.button->SetHMargin(Scale(20)).SetVMargin(Scale(8)).SetRadio(false);
    spec.button->SetRoundRect(true).SetRoundRectPoint(Scale(4)).SetBackgroundColor(*wxWHITE);
    const wxColour normal = OptionColour(spec.normalKey, wxColour(47, 127, 216));
    const wxColour pressed = OptionColour(spec.pressedKey, wxColour(31, 95, 168));
    spec.button->Init(0, 0, Tr(spec.caption), normal, *wxWHITE, pressed, *wxWHITE);
  }

  link_ = new shell::LinkLabel(
      this, kHistoryLinkId, {shell::LinkRun{moreText_.utf8_string(), historyUrl_, /*isLink=*/true}},
      notesFont_, bandColour_);
  link_->SetLinkColour(kLinkOnBand);
  // An address that is not a web address (a missing setting) is refused by OpenLink.
  link_->SetClickHandler([](const std::string& url) { shell::OpenLink(url); });
  // The link text is measured in the notes font, which the link is drawn with, before layout so
  // the link box fits the text.
  wxClientDC dc(this);
  dc.SetFont(notesFont_);
  const wxSize linkSize = dc.GetTextExtent(moreText_);

  notes_ = new wxTextCtrl(this, kNotesId, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
  notes_->SetFont(notesFont_);
  notes_->SetBackgroundColour(bandColour_);
  notes_->SetForegroundColour(*wxWHITE);

  // Built after the buttons exist, so SizeOf measures their real sizes.
  shell::UpdateListInput input;
  input.scale = resources_.scale;
  input.client = Extent{width_, height_};
  input.remindButton = SizeOf(remindButton_);
  input.updateButton = SizeOf(updateButton_);
  // A pixel wider than measured so that the underline's end is never cut.
  input.link = Extent{linkSize.GetWidth() + 1, linkSize.GetHeight()};
  layout_ = shell::LayOutUpdateList(input);
  shell::MoveTo(remindButton_, layout_.remind);
  shell::MoveTo(updateButton_, layout_.update);
  link_->SetSize(RectOf(layout_.link));
  notes_->SetSize(RectOf(layout_.notes));
}

void UiUpdateListDialog::ClearNotes() {
  // Does nothing until BuildContent has created the box.
  if (notes_ != nullptr) {
    notes_->Clear();
  }
}

void UiUpdateListDialog::AppendNotes(const std::string& text) {
  if (notes_ == nullptr) {
    return;
  }
  // Moving to the end first keeps the earlier notes in place, so the text is appended.
  notes_->SetInsertionPointEnd();
  notes_->WriteText(wxString::FromUTF8(text));
  notes_->ShowPosition(notes_->GetLastPosition());
}

std::string UiUpdateListDialog::NotesText() const {
  return notes_ == nullptr ? std::string() : notes_->GetValue().utf8_string();
}

void UiUpdateListDialog::ShowDialog(bool show) {
  if (show && notes_ != nullptr) {
    // The box shows a line per "\r\n"; a trailing line end opens no further line.
    int lines = notes_->GetNumberOfLines();
    // An empty last line after the final line end is not counted: 3 reported lines with an empty
    // third count as 2.
    if (lines > 0 && notes_->GetLineLength(lines - 1) == 0) {
      --lines;
    }
    // Whether the bar shows depends on the line count and the scale; the box is then scrolled back
    // to the top.
    PaneShowVerticalScrollBar(notes_, shell::UpdateNotesNeedScrollBar(lines, resources_.scale));
    notes_->ShowPosition(0);
  }
  UiDialog::ShowDialog(show);
}

void UiUpdateListDialog::PaintDialog(wxDC& dc) {
  // No title bar: the band is the dialog's head, the heading is its title.
  const wxSize client = GetClientSize();
  // Drawn in order: the band, the white body below it, and the selection-colour line on their
  // boundary. Then comes the heading, and last a one-pixel frame with a transparent brush so it
  // leaves the fill untouched.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(bandColour_));
  dc.DrawRectangle(0, 0, client.GetWidth(), layout_.bandHeight);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(0, layout_.bandHeight, client.GetWidth(),
                   client.GetHeight() - layout_.bandHeight);
  dc.SetPen(wxPen(selectColour_, 2));
  dc.DrawLine(0, layout_.bandHeight, client.GetWidth(), layout_.bandHeight);
  dc.SetFont(headingFont_);
  dc.SetTextForeground(*wxWHITE);
  dc.DrawText(headingText_, layout_.heading.x, layout_.heading.y);
  dc.SetPen(wxPen(kFramePenColour, 1));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, client.GetWidth(), client.GetHeight());
}

void UiUpdateListDialog::OnPushButton(int id) {
  // Other ids, such as the history link's, are ignored here.
  if (id == kRemindLaterId) {
    // The found update stays: a later request shows it again without a new check.
    ShowDialog(false);
  } else if (id == kUpdateNowId) {
    // The dialog is already hidden when the action runs.
    ShowDialog(false);
    if (updateNowAction) {
      updateNowAction();
    }
  }
}

// ---- UiUpdateDownloadDialog

void UiUpdateDownloadDialog::EnterClosingState() {
  // Refresh(false) repaints without erasing the background first.
  sizeLineHidden = true;
  Run().SetText(Tr("close-app-desc").utf8_string());
  EnableCancel(false);
  Refresh(false);
}

void UiUpdateDownloadDialog::ShowFailure(const wxString& text) {
  // Closing after a failure therefore calls no action.
  closeAction = nullptr;
  sizeLineHidden = true;
  Run().SetText(text.utf8_string());
  Refresh(false);
}

// The size line is right-aligned to the bar's right end. The status is cut with an ellipsis to end
// 8 scaled pixels left of it, or at the body's right edge when the size line is hidden. If no room
// is left, the status is not drawn.
void UiUpdateDownloadDialog::PaintContent(wxDC& dc, const wxRect& body) {
  dc.SetFont(statusFont_);
  PaintBar(dc);
  const wxString status = wxString::FromUTF8(shown_.text);
  const int top = Scale(50);
  const int left = Scale(20);
  dc.SetTextForeground(*wxBLACK);
  int statusRight = body.GetRight();
  if (!sizeLineHidden) {
    const wxString sizes = wxString::FromUTF8(DownloadSizeLine(shown_.value, shown_.total,
                                                               Tr("update-download").utf8_string(),
                                                               Tr("update-total").utf8_string()));
    const int width = dc.GetTextExtent(sizes).GetWidth();
    const int x = layout_.bar.Right() - width;
    dc.DrawText(sizes, x, top);
    statusRight = x - Scale(8);
  }
  if (!status.empty() && statusRight > left) {
    dc.DrawText(wxControl::Ellipsize(status, dc, wxELLIPSIZE_END, statusRight - left), left, top);
  }
}

void UiUpdateDownloadDialog::OnUserClose() {
  // Read before the base's close handling, so the action gets the state as it was when the user
  // closed.
  const bool finished = Finished();
  UiProgressDialog::OnUserClose();
  if (closeAction) {
    // Copied: the action may replace itself.
    const auto action = closeAction;
    action(finished);
  }
}

}  // namespace ostrevan::update
