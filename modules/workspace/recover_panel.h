// The recover page: the phones adb sees and their probes, the key typed or read from the
// phone's screen, and the backup into the chosen folder with the host's progress dialog.
// User-interface thread only; its background work goes through the window's Background.
#ifndef WORKSPACE_RECOVER_PANEL_H_
#define WORKSPACE_RECOVER_PANEL_H_

#include <wx/panel.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "advice.h"
#include "bus.h"
#include "ui_kit.h"

class wxButton;
class wxDirPickerCtrl;
class wxListCtrl;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

namespace workspace {

class Background;

class RecoverPanel : public wxPanel {
 public:
  // `background` outlives the panel's work (the window stops it before its pages go).
  // `backupMade` runs after each backup run, whatever its outcome (the backups list changes).
  RecoverPanel(wxWindow* parent, const Kit& kit, Background* background,
               std::function<void()> backupMade);
  ~RecoverPanel() override;

  // Starts following the phones (now and every few seconds).
  void Start();
  // True while a backup runs.
  bool BackupRunning() const { return backupRunning_; }
  // The folder backups go to, as chosen.
  std::filesystem::path BackupsTop() const;

 private:
  struct ChosenPhone {
    std::string serial;
    std::string name;
    PhoneFacts facts;
    bool probing = false;
  };

  void RefreshPhones();
  void ShowPhones(const std::optional<std::vector<Phone>>& phones);
  void ChoosePhone(const Phone& phone);
  void ShowFacts();
  void UpdateKeyState();
  void SetKeyText(const std::string& key);
  void ReadKeyFromScreen();
  void ShowKeyRead(const std::string& pictureBytes, const std::string& key);
  void StartBackup();
  void ShowBackupResult(const wxString& text);

  Kit kit_;
  Background* background_;
  std::function<void()> backupMade_;
  wxTimer timer_;

  wxListCtrl* phones_ = nullptr;
  wxStaticText* phoneStatus_ = nullptr;
  wxTextCtrl* keyEdit_ = nullptr;
  wxStaticText* keyCount_ = nullptr;
  wxButton* readKey_ = nullptr;
  wxStaticBitmap* keyPicture_ = nullptr;
  wxStaticText* keyLines_ = nullptr;
  wxButton* confirmKey_ = nullptr;
  wxDirPickerCtrl* folder_ = nullptr;
  wxButton* backup_ = nullptr;
  wxStaticText* backupResult_ = nullptr;

  std::vector<Phone> phoneRows_;
  ChosenPhone facts_;
  bool refreshing_ = false;
  bool busy_ = false;
  bool backupRunning_ = false;
  bool keyRead_ = false;     // the key field holds a key read from the screen, not yet confirmed
  bool settingKey_ = false;  // the field is being filled by the program, not typed
};

}  // namespace workspace

#endif  // WORKSPACE_RECOVER_PANEL_H_
