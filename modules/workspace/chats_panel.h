// The chats page: the chats of the open backup and their messages, search across them, a jump
// to a date, a message's picture and media, and the export of the whole backup or one chat to
// the report. User-interface thread only; its background work goes through the window's
// Background.
#ifndef WORKSPACE_CHATS_PANEL_H_
#define WORKSPACE_CHATS_PANEL_H_

#include <wx/panel.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chat_model.h"
#include "ui_kit.h"

class wxButton;
class wxDatePickerCtrl;
class wxListCtrl;
class wxRadioButton;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

namespace workspace {

class Background;

class ChatsPanel : public wxPanel {
 public:
  ChatsPanel(wxWindow* parent, const Kit& kit, Background* background);

  // Reads the chats of the backup in `dir` (in the background) and shows them titled `title`.
  void OpenBackup(const std::string& dir, const std::string& title);
  // The backup in `dir` is gone: when it is the open one, nothing is open any more.
  void BackupRemoved(const std::string& dir);

 private:
  void SetChatsStatus(const wxString& text);
  std::optional<size_t> SelectedChat() const;
  void UpdateExportButtons();
  void ShowChats();
  void Export(std::optional<size_t> chat);
  wxString SenderText(const Message& message) const;
  void ShowMessages(size_t chat);
  const Message* ChosenMessage() const;
  std::filesystem::path MediaPath(const Message& message) const;
  void MessageChosen(long row);
  void OpenChosenMedia();
  void FirstMessageColumn(const char* key);
  void Search();
  void JumpToFound(long row);
  void SelectMessage(long row);
  void JumpToDate();

  Kit kit_;
  Background* background_;

  wxStaticText* chatsTitle_ = nullptr;
  wxTextCtrl* search_ = nullptr;
  wxDatePickerCtrl* date_ = nullptr;
  wxButton* openMedia_ = nullptr;
  wxRadioButton* formatHtml_ = nullptr;
  wxRadioButton* formatJson_ = nullptr;
  wxButton* exportAll_ = nullptr;
  wxButton* exportChat_ = nullptr;
  wxListCtrl* chats_ = nullptr;
  wxListCtrl* messages_ = nullptr;
  wxStaticBitmap* thumbnail_ = nullptr;
  wxStaticText* chatsStatus_ = nullptr;

  ChatModel model_;
  std::string openBackupDir_;
  std::string openBackupTitle_;
  long shownChat_ = -1;
  long chosenRow_ = -1;
  bool showingFound_ = false;
  std::vector<Found> found_;
  bool exporting_ = false;
};

}  // namespace workspace

#endif  // WORKSPACE_CHATS_PANEL_H_
