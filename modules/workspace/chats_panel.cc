/*
 * Shows the chats page for one opened backup: a chats list, a messages list and an image
 * thumbnail, plus search, jump to date, opening media and report export. OpenBackup runs the scan
 * on the background, builds a new ChatModel there and posts it back; only then are model_ and the
 * open backup's folder replaced and the lists redrawn. The messages list either shows one chat
 * (shownChat_) or search results (showingFound_, found_), and chosenRow_ is read through whichever
 * is active. Export also runs in the background, and exporting_ keeps a second run from starting
 * until the result is posted back.
 */
#include "chats_panel.h"

#include <glog/logging.h>
#include <rapidjson/document.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "background.h"
#include "bus.h"
#include "ostrevan/fernhook_protocol.h"
#include "report_access.h"
#include "report_feed.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

// Caps a search's results, so a short needle cannot fill the list with every message of a large
// backup.
constexpr size_t kSearchLimit = 500;

// Builds one line of list text from a message. For an image titled "cat.jpg" with text "hi" it
// gives "[image label] cat.jpg hi". A title equal to the text is not repeated, and newlines become
// spaces so each message fits on one list row.
wxString MessageText(const Message& message) {
  wxString text = Utf8(message.text);
  const char* mediaKey = nullptr;
  switch (message.media) {
    case MediaKind::kImage:
      mediaKey = "media-image";
      break;
    case MediaKind::kAudio:
      mediaKey = "media-audio";
      break;
    case MediaKind::kVideo:
      mediaKey = "media-video";
      break;
    case MediaKind::kOther:
      mediaKey = "media-document";
      break;
    case MediaKind::kNone:
      break;
  }
  if (mediaKey != nullptr) {
    wxString media = "[" + Tr(mediaKey) + "]";
    if (!message.mediaTitle.empty() && message.mediaTitle != message.text)
      media += " " + Utf8(message.mediaTitle);
    text = text.empty() ? media : media + " " + text;
  }
  text.Replace("\n", " ");
  return text;
}

// The language of the catalogue the window's texts come from, which the host chose.
std::string WindowLanguage() {
  // Empty when no translations object exists; otherwise the catalogue wxWidgets picked for
  // kDomain.
  wxTranslations* translations = wxTranslations::Get();
  return translations == nullptr ? std::string()
                                 : translations->GetBestTranslation(kDomain).utf8_string();
}

}  // namespace

ChatsPanel::ChatsPanel(wxWindow* parent, const Kit& kit, Background* background)
    : wxPanel(parent), kit_(kit), background_(background) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  chatsTitle_ = new wxStaticText(this, wxID_ANY, Tr("no-backup-open"));
  chatsTitle_->SetName("chats-title");
  column->Add(chatsTitle_, 0, wxALL, kit_.Scaled(kMargin));

  auto* tools = new wxBoxSizer(wxHORIZONTAL);
  search_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                           wxTE_PROCESS_ENTER);
  search_->SetName("search");
  search_->SetHint(Tr("search-hint"));
  tools->Add(search_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kGap));
  auto* searchButton = kit_.Button(this, "search-button", "search");
  tools->Add(searchButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kMargin));
  tools->Add(kit_.Label(this, "jump-to-date"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
             kit_.Scaled(kGap));
  date_ = new wxDatePickerCtrl(this, wxID_ANY);
  date_->SetName("date");
  tools->Add(date_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kMargin));
  openMedia_ = kit_.Button(this, "open-media", "open-media");
  tools->Add(openMedia_, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(tools, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kit_.Scaled(kMargin));

  auto* panes = new wxBoxSizer(wxHORIZONTAL);
  chats_ = kit_.List(this, "chats",
                     {{"column-chat", kColumnChat},
                      {"column-last", kColumnLast},
                      {"column-date", kColumnDay},
                      {"column-count", kColumnCount}});
  chats_->SetMinSize(wxSize(kit_.Scaled(kChatListWidth), -1));
  panes->Add(chats_, 0, wxEXPAND | wxRIGHT, kit_.Scaled(kGap));
  messages_ = kit_.List(
      this, "messages",
      {{"column-sender", kColumnFrom}, {"column-time", kColumnDate}, {"column-text", kColumnText}});
  panes->Add(messages_, 1, wxEXPAND | wxRIGHT, kit_.Scaled(kGap));
  // The text takes whatever width the sender and the time leave.
  messages_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    // Column 2 gets the client width left over by columns 0 and 1, but never less than the scaled
    // kColumnSender width.
    const int rest = messages_->GetClientSize().GetWidth() - messages_->GetColumnWidth(0) -
                     messages_->GetColumnWidth(1);
    messages_->SetColumnWidth(2, std::max(rest, kit_.Scaled(kColumnSender)));
    // Skip lets the list's own size handling continue after the column width is set.
    event.Skip();
  });
  thumbnail_ = new wxStaticBitmap(this, wxID_ANY, wxBitmap());
  thumbnail_->SetName("thumbnail");
  thumbnail_->SetMinSize(wxSize(kit_.Scaled(kThumbnailSide), kit_.Scaled(kThumbnailSide)));
  panes->Add(thumbnail_, 0);
  column->Add(panes, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kit_.Scaled(kMargin));
  // The export: one format for both, the whole backup or the chat chosen in the list.
  auto* exportRow = new wxBoxSizer(wxHORIZONTAL);
  exportRow->Add(kit_.Label(this, "export-as"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                 kit_.Scaled(kGap));
  formatHtml_ = new wxRadioButton(this, wxID_ANY, Tr("format-html"), wxDefaultPosition,
                                  wxDefaultSize, wxRB_GROUP);
  formatHtml_->SetName("format-html");
  formatHtml_->SetValue(true);
  exportRow->Add(formatHtml_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kGap));
  formatJson_ = new wxRadioButton(this, wxID_ANY, Tr("format-json"));
  formatJson_->SetName("format-json");
  exportRow->Add(formatJson_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kMargin));
  exportAll_ = kit_.Button(this, "export-all", "export-all");
  exportRow->Add(exportAll_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kGap));
  exportChat_ = kit_.Button(this, "export-chat", "export-chat");
  exportRow->Add(exportChat_, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(exportRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kit_.Scaled(kMargin));
  chatsStatus_ = new wxStaticText(this, wxID_ANY, wxString());
  chatsStatus_->SetName("chats-status");
  column->Add(chatsStatus_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kit_.Scaled(kMargin));
  SetSizer(column);

  // Selecting a chat redraws its messages and refreshes the export buttons, because exporting one
  // chat needs a selection.
  chats_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
    ShowMessages(static_cast<size_t>(event.GetIndex()));
    UpdateExportButtons();
  });
  chats_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateExportButtons(); });
  messages_->Bind(wxEVT_LIST_ITEM_SELECTED,
                  [this](wxListEvent& event) { MessageChosen(event.GetIndex()); });
  // MessageChosen runs first, so chosenRow_ is current. In search results activation jumps to the
  // message in its chat; in a chat it opens the media.
  messages_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
    MessageChosen(event.GetIndex());
    if (showingFound_) {
      JumpToFound(event.GetIndex());
    } else {
      OpenChosenMedia();
    }
  });
  search_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Search(); });
  searchButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Search(); });
  date_->Bind(wxEVT_DATE_CHANGED, [this](wxDateEvent&) { JumpToDate(); });
  openMedia_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenChosenMedia(); });
  // Stays disabled until a message with a media file on disk is chosen.
  openMedia_->Disable();
  exportAll_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Export(std::nullopt); });
  exportChat_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // Does nothing when no chat row is selected.
    if (const std::optional<size_t> chat = SelectedChat())
      Export(chat);
  });
  UpdateExportButtons();
}

void ChatsPanel::OpenBackup(const std::string& dir, const std::string& title) {
  // The title shows "opening" until the posted result or the fallback calls ShowChats again.
  chatsTitle_->SetLabel(Fill("opening-backup", {{"{backup}", Utf8(title)}}));
  background_->Own(
      "opening the backup " + dir,
      [this, dir, title] {
        // Built in a shared_ptr so that the posted closure can take it by value after the
        // background lambda has returned.
        auto model = std::make_shared<ChatModel>();
        // Without a usable "wa.db" the book is empty and the chats show numbers.
        model->SetContacts(LoadBackupContacts(fs::path(dir)));
        std::string params = JsonParams({{"backupDir", dir}});
        // Each parsed answer goes straight into the model; answers of other shapes are ignored by
        // Add.
        RunBackend(fernhook::kCommandDoScanEncryptBackup, &params,
                   [&model](const rapidjson::Value& answer) { model->Add(answer); });
        background_->Post([this, dir, title, model] {
          // The open folder and title change only here, on the user-interface thread, so the
          // previous backup stays open and exportable while the scan runs.
          openBackupDir_ = dir;
          openBackupTitle_ = title;
          // Moving replaces the whole model, so results from the previous backup cannot mix with
          // the new one.
          model_ = std::move(*model);
          ShowChats();
        });
      },
      // The title says again what is open (the backup before, or none).
      [this] { ShowChats(); });
}

// Only the backup that is open matters; removing any other backup leaves the page as it is.
void ChatsPanel::BackupRemoved(const std::string& dir) {
  if (openBackupDir_ != dir)
    return;
  openBackupDir_.clear();
  model_ = ChatModel();
  ShowChats();
}

// The line under the chats, wrapped to the page's width: it may name a long path.
void ChatsPanel::SetChatsStatus(const wxString& text) {
  chatsStatus_->SetLabel(text);
  wxWindow* page = chatsStatus_->GetParent();
  // The wrap width is the page's client width minus the margins on both sides; at zero or negative
  // width the text is left unwrapped.
  const int width = page->GetClientSize().GetWidth() - 2 * kit_.Scaled(kMargin);
  if (width > 0)
    chatsStatus_->Wrap(width);
  // Layout is needed because wrapping can change how many lines the status takes.
  page->Layout();
}

// The chat chosen in the chats list, if any.
std::optional<size_t> ChatsPanel::SelectedChat() const {
  const long row = chats_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // A selected row beyond the model's chats counts as none.
  if (row < 0 || static_cast<size_t>(row) >= model_.chats().size())
    return std::nullopt;
  return static_cast<size_t>(row);
}

void ChatsPanel::UpdateExportButtons() {
  // Both export buttons stay off while no backup is open or an export is running; exporting one
  // chat also needs a selected chat.
  const bool open = !openBackupDir_.empty() && !exporting_;
  exportAll_->Enable(open);
  exportChat_->Enable(open && SelectedChat().has_value());
}

void ChatsPanel::ShowChats() {
  chats_->DeleteAllItems();
  messages_->DeleteAllItems();
  thumbnail_->SetBitmap(wxBitmap());
  // Resetting to no shown chat and no search keeps ChosenMessage and JumpToDate from reading
  // indexes into the replaced model.
  shownChat_ = -1;
  showingFound_ = false;
  const std::vector<Chat>& chats = model_.chats();
  for (size_t i = 0; i < chats.size(); ++i) {
    const long row = chats_->InsertItem(static_cast<long>(i), Utf8(chats[i].name));
    const Message* last = chats[i].last();
    chats_->SetItem(row, 1, last == nullptr ? wxString() : MessageText(*last));
    // The first ten characters of the date: "2023-03-13 09:41:07" shows as "2023-03-13".
    chats_->SetItem(row, 2, last == nullptr ? wxString() : Utf8(last->date.substr(0, 10)));
    chats_->SetItem(row, 3, wxString::Format("%zu", chats[i].messages.size()));
  }
  if (openBackupDir_.empty()) {
    chatsTitle_->SetLabel(Tr("no-backup-open"));
  } else {
    chatsTitle_->SetLabel(
        Fill("backup-open", {{"{backup}", Utf8(openBackupTitle_)},
                             {"{count}", wxString::Format("%zu", chats.size())}}));
  }
  SetChatsStatus(wxString());
  UpdateExportButtons();
}

// Writes the open backup's report (see ExportReport) in the format chosen and the window's
// language: of every chat or of the chat `chat` alone.
void ChatsPanel::Export(std::optional<size_t> chat) {
  // A second export while one runs, or an export with no backup open, is ignored.
  if (openBackupDir_.empty() || exporting_)
    return;
  // A chat index that no longer exists in the model is rejected before any state changes.
  if (chat.has_value() && *chat >= model_.chats().size())
    return;
  exporting_ = true;
  UpdateExportButtons();
  SetChatsStatus(Tr("exporting"));
  ExportRequest request;
  request.backupDir = fs::path(openBackupDir_);
  request.format = formatHtml_->GetValue() ? ReportFormat::kHtml : ReportFormat::kJson;
  request.catalogueLanguage = WindowLanguage();
  wxString chatName;
  if (chat.has_value()) {
    request.chatId = model_.chats()[*chat].id;
    request.chatJid = model_.chats()[*chat].jid;
    chatName = Utf8(model_.chats()[*chat].name);
  }
  // The texts are translated here, on the user-interface thread, and handed to the background work
  // as UTF-8.
  const ExportTexts texts{
      .noDescription = Tr("export-no-description").utf8_string(),
      .incomplete = Tr("export-incomplete").utf8_string(),
      .chatMissing = Fill("export-chat-missing", {{"{chat}", chatName}}).utf8_string()};
  // Runs on the user-interface thread for both outcomes. It clears exporting_, reports an empty
  // output path as a failure with its reason, and otherwise names the file and launches it.
  const auto shown = [this, chatName, whole = !chat.has_value()](const ExportResult& result) {
    exporting_ = false;
    UpdateExportButtons();
    if (result.out.empty()) {
      SetChatsStatus(Fill("export-failed", {{"{reason}", Utf8(result.error)}}));
      return;
    }
    if (!whole)
      SetChatsStatus(
          Fill("exported-chat", {{"{file}", Utf8(result.out.string())}, {"{chat}", chatName}}));
    else
      SetChatsStatus(
          Fill("exported",
               {{"{file}", Utf8(result.out.string())},
                {"{count}", wxString::Format("%lld", static_cast<long long>(result.chats))}}));
    wxLaunchDefaultApplication(Utf8(result.out.string()));
  };
  background_->Own(
      "the export of " + openBackupDir_,
      [this, request, texts, shown] {
        // ExportReport is given a reader that runs the scan again with unparsed answers, instead
        // of reading the chats already in model_.
        const ExportResult result = ExportReport(
            request, texts, [](const std::string& backupDirText, const auto& onAnswer) {
              std::string params = JsonParams({{"backupDir", backupDirText}});
              RunBackendText(fernhook::kCommandDoScanEncryptBackup, &params, onAnswer);
            });
        if (result.out.empty())
          LOG(WARNING) << "The export of " << request.backupDir.string()
                       << " failed: " << result.error;
        // The result is copied into the posted closure, because this lambda's locals are gone by
        // the time it runs.
        background_->Post([shown, result] { shown(result); });
      },
      [shown, texts] { shown(ExportResult{.out = {}, .error = texts.incomplete, .chats = 0}); });
}

wxString ChatsPanel::SenderText(const Message& message) const {
  return message.fromMe ? Tr("sender-me") : Utf8(message.sender);
}

void ChatsPanel::ShowMessages(size_t chat) {
  if (chat >= model_.chats().size())
    return;
  // Switching to one chat also leaves search mode, so later rows index this chat's messages.
  shownChat_ = static_cast<long>(chat);
  showingFound_ = false;
  FirstMessageColumn("column-sender");
  messages_->DeleteAllItems();
  const std::vector<Message>& messages = model_.chats()[chat].messages;
  for (size_t i = 0; i < messages.size(); ++i) {
    const long row = messages_->InsertItem(static_cast<long>(i), SenderText(messages[i]));
    messages_->SetItem(row, 1, Utf8(messages[i].date));
    messages_->SetItem(row, 2, MessageText(messages[i]));
  }
  SetChatsStatus(Fill("chat-shown", {{"{chat}", Utf8(model_.chats()[chat].name)},
                                     {"{count}", wxString::Format("%zu", messages.size())}}));
}

const Message* ChatsPanel::ChosenMessage() const {
  if (showingFound_) {
    // In search mode the row indexes found_, and found_ names the chat and the message.
    if (chosenRow_ < 0 || static_cast<size_t>(chosenRow_) >= found_.size())
      return nullptr;
    const Found& found = found_[chosenRow_];
    return &model_.chats()[found.chat].messages[found.message];
  }
  // A row of -1 or no chat shown gives no message; a row past the chat's end gives none too.
  if (shownChat_ < 0 || chosenRow_ < 0)
    return nullptr;
  const std::vector<Message>& messages = model_.chats()[shownChat_].messages;
  return static_cast<size_t>(chosenRow_) < messages.size() ? &messages[chosenRow_] : nullptr;
}

fs::path ChatsPanel::MediaPath(const Message& message) const {
  // BackupMediaFile decides whether a file exists; an empty path means it was not found.
  return BackupMediaFile(fs::path(openBackupDir_), message.mediaRelativePath);
}

void ChatsPanel::MessageChosen(long row) {
  chosenRow_ = row;
  const Message* message = ChosenMessage();
  // The thumbnail is cleared first, so a message without an image never keeps the previous
  // picture.
  thumbnail_->SetBitmap(wxBitmap());
  const bool hasMedia = message != nullptr && message->media != MediaKind::kNone &&
                        !message->mediaRelativePath.empty();
  const fs::path path = hasMedia ? MediaPath(*message) : fs::path();
  openMedia_->Enable(!path.empty());
  // The message names media but no file was found for it, so the person is told.
  if (hasMedia && path.empty())
    SetChatsStatus(Tr("media-missing"));
  if (!path.empty() && message->media == MediaKind::kImage) {
    wxImage picture;
    if (picture.LoadFile(Utf8(path.string())) && picture.IsOk()) {
      const int side = kit_.Scaled(kThumbnailSide);
      // Scales to fit a square of `side` while keeping the aspect ratio. With side 120, an 800x400
      // image gets fit = min(0.15, 0.3) = 0.15, so 120x60. The max with 1 keeps very thin images
      // at least one pixel wide.
      const double fit =
          std::min(side / double(picture.GetWidth()), side / double(picture.GetHeight()));
      picture.Rescale(std::max(1, int(picture.GetWidth() * fit)),
                      std::max(1, int(picture.GetHeight() * fit)), wxIMAGE_QUALITY_HIGH);
      thumbnail_->SetBitmap(wxBitmap(picture));
      SetChatsStatus(Fill("image-shown", {{"{file}", Utf8(path.filename().string())}}));
    }
  }
  // Layout is needed because the new bitmap can change the thumbnail's size.
  thumbnail_->GetParent()->Layout();
}

void ChatsPanel::OpenChosenMedia() {
  const Message* message = ChosenMessage();
  if (message == nullptr || message->media == MediaKind::kNone)
    return;
  const fs::path path = MediaPath(*message);
  if (path.empty())
    return;
  // The status says whether the system opened the file; on failure it gives the full path, on
  // success only the file name.
  if (!wxLaunchDefaultApplication(Utf8(path.string())))
    SetChatsStatus(Fill("media-not-opened", {{"{file}", Utf8(path.string())}}));
  else
    SetChatsStatus(Fill("media-opened", {{"{file}", Utf8(path.filename().string())}}));
}

// The messages list's first column names the sender in a chat, the chat in search results.
void ChatsPanel::FirstMessageColumn(const char* key) {
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT);
  column.SetText(Tr(key));
  messages_->SetColumn(0, column);
}

void ChatsPanel::Search() {
  const std::string needle = search_->GetValue().utf8_string();
  // The first column is renamed to "chat", because result rows come from several chats.
  FirstMessageColumn("column-chat");
  found_ = model_.Search(needle, kSearchLimit);
  showingFound_ = true;
  // Resets the choice, because the list rows now stand for results and not for the earlier
  // messages.
  chosenRow_ = -1;
  messages_->DeleteAllItems();
  for (size_t i = 0; i < found_.size(); ++i) {
    const Chat& chat = model_.chats()[found_[i].chat];
    const Message& message = chat.messages[found_[i].message];
    const long row = messages_->InsertItem(static_cast<long>(i), Utf8(chat.name));
    messages_->SetItem(row, 1, Utf8(message.date));
    messages_->SetItem(row, 2, MessageText(message));
  }
  // An empty needle finds nothing and shows the "none" text with a count of 0.
  SetChatsStatus(
      Fill(found_.empty() ? "search-none" : "search-found",
           {{"{count}", wxString::Format("%zu", found_.size())}, {"{text}", Utf8(needle)}}));
}

void ChatsPanel::JumpToFound(long row) {
  if (row < 0 || static_cast<size_t>(row) >= found_.size())
    return;
  // Copied, because ShowMessages leaves search mode and the row then no longer refers to found_.
  const Found found = found_[row];
  chats_->SetItemState(static_cast<long>(found.chat), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  // ShowMessages must run before SelectMessage, so that the row indexes the chat's messages and
  // not the results.
  ShowMessages(found.chat);
  SelectMessage(static_cast<long>(found.message));
}

void ChatsPanel::SelectMessage(long row) {
  // Selecting, focusing and scrolling to the row, then calling MessageChosen, updates the
  // thumbnail and the media button as a click would.
  messages_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  messages_->EnsureVisible(row);
  MessageChosen(row);
}

void ChatsPanel::JumpToDate() {
  // Jumping needs one chat's messages in the list; with no chat shown or with search results
  // showing, the person is asked to pick a chat.
  if (shownChat_ < 0 || showingFound_) {
    SetChatsStatus(Tr("choose-chat-first"));
    return;
  }
  // FormatISODate gives "YYYY-MM-DD", the prefix form FirstOnOrAfter compares.
  const std::string day = date_->GetValue().FormatISODate().utf8_string();
  const size_t row = model_.FirstOnOrAfter(static_cast<size_t>(shownChat_), day);
  // npos means the chat has no messages, so nothing is selected.
  if (row == static_cast<size_t>(-1))
    return;
  SelectMessage(static_cast<long>(row));
}

}  // namespace workspace
