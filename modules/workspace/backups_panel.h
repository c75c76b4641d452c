// The backups page: the backups stored in the chosen folder, newest first, to open (its chats
// then show on the chats page) or remove after the person confirms. User-interface thread only;
// its background work goes through the window's Background.
#ifndef WORKSPACE_BACKUPS_PANEL_H_
#define WORKSPACE_BACKUPS_PANEL_H_

#include <wx/panel.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup_list.h"
#include "ui_kit.h"

class wxButton;
class wxListCtrl;
class wxStaticText;

namespace workspace {

class Background;

class BackupsPanel : public wxPanel {
 public:
  struct Links {
    // The folder the backups are in (the recover page's choice).
    std::function<std::filesystem::path()> top;
    // Opens the backup in `dir`, titled `title`, on the chats page.
    std::function<void(const std::string& dir, const std::string& title)> open;
    // The backup in `dir` was removed.
    std::function<void(const std::string& dir)> removed;
  };

  BackupsPanel(wxWindow* parent, const Kit& kit, Background* background, Links links);

  // Lists the backups again (in the background).
  void Refresh();

 private:
  void ShowBackups(const std::vector<BackupEntry>& entries);
  const BackupEntry* SelectedBackup() const;
  void RemoveSelectedBackup();
  void OpenSelectedBackup();

  Kit kit_;
  Background* background_;
  Links links_;
  wxListCtrl* backups_ = nullptr;
  wxButton* openBackup_ = nullptr;
  wxButton* removeBackup_ = nullptr;
  wxStaticText* backupsStatus_ = nullptr;
  std::vector<BackupEntry> backupRows_;
};

}  // namespace workspace

#endif  // WORKSPACE_BACKUPS_PANEL_H_
