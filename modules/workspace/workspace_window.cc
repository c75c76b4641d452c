#include "workspace_window.h"

#include <glog/logging.h>
#include <rapidjson/document.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/datetime.h>
#include <wx/filepicker.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/mstream.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "advice.h"
#include "backup_folders.h"
#include "bus.h"
#include "chat_model.h"
#include "key_text.h"
#include "marrow/owned_text.h"
#include "marrow/task.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "ostrevan/backup_layout.h"
#include "ostrevan/fernhook_protocol.h"
#include "report/companion.h"
#include "report/contacts.h"
#include "report/export.h"
#include "report_feed.h"
#include "test_hook.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

constexpr char kDomain[] = "Workspace";
constexpr int kRefreshMs = 3000;
constexpr int kBackupStages = ostrevan::backup_layout::kBackupStages;
constexpr size_t kSearchLimit = 500;
constexpr char kKeyPictureFolder[] = "key-picture-";

// ---- Geometry, all in logical pixels; Scaled turns them into the display's.
constexpr int kGap = 8;
constexpr int kMargin = 12;
constexpr int kPhoneListHeight = 110;
constexpr int kKeyPictureWidth = 120;
constexpr int kKeyPictureHeight = 200;
constexpr int kThumbnailSide = 160;
constexpr int kAdviceWidth = 300;
constexpr int kAlertWidth = 420;
constexpr int kColumnName = 180;
constexpr int kColumnState = 110;
constexpr int kColumnDate = 140;
constexpr int kColumnSize = 90;
// Wide enough for its heading ("Messages"), which the numbers below it are not.
constexpr int kColumnCount = 76;
constexpr int kColumnText = 330;
constexpr int kColumnSender = 130;
// The messages' first column: the sender in a chat, the chat in search results.
constexpr int kColumnFrom = 70;
constexpr int kColumnChat = 120;
constexpr int kColumnLast = 104;
constexpr int kColumnDay = 90;
constexpr int kChatListWidth = kColumnChat + kColumnLast + kColumnDay + kColumnCount + kGap;

wxString Tr(const char* key) {
  return wxGetTranslation(wxString::FromUTF8(key), kDomain);
}

// A catalogue text with its {name} placeholders filled (never a printf format).
wxString Fill(const char* key, std::initializer_list<std::pair<const char*, wxString>> values) {
  wxString text = Tr(key);
  for (const auto& [name, value] : values)
    text.Replace(wxString::FromUTF8(name), value);
  return text;
}

wxString Utf8(const std::string& text) {
  return wxString::FromUTF8(text.data(), text.size());
}

std::string MemberText(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject())
    return std::string();
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsString()
             ? std::string(found->value.GetString(), found->value.GetStringLength())
             : std::string();
}

int MemberInt(const rapidjson::Value& object, const char* name, int fallback) {
  if (!object.IsObject())
    return fallback;
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsInt() ? found->value.GetInt() : fallback;
}

std::string LocalNow() {
  return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S").utf8_string();
}

std::string FolderText(const fs::path& folder) {
  std::string text = folder.string();
  if (!text.empty() && text.back() != '/')
    text.push_back('/');
  return text;
}

// Work that must not hold up the user-interface thread. Threads are detached: what they report
// goes through the main queue to a window that may have closed meanwhile (see Later).
void RunAsync(std::function<void()> work);

// Runs `work` on the user-interface thread later, unless the window whose token `alive` is has
// gone by then (the token is reset on that thread, so the check cannot race).
void Later(const std::weak_ptr<bool>& alive, std::function<void()> work) {
  PostToMain([alive, work = std::move(work)] {
    if (alive.lock())
      work();
  });
}

void RunAsync(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    try {
      work();
    } catch (...) {
    }
  }).detach();
}

ProbeAnswer AskProbe(const char* command, const std::string& serial) {
  std::string params = JsonParams({{"deviceId", serial}});
  std::optional<int> errorCode;
  RunBackend(command, &params, [&errorCode](const rapidjson::Value& answer) {
    if (MemberInt(answer, fernhook::kMemberStage, -1) == 0)
      errorCode = MemberInt(answer, fernhook::kMemberErrorCode, -1);
  });
  if (errorCode == fernhook::kErrorNone)
    return ProbeAnswer::kYes;
  if (errorCode == fernhook::kErrorGeneral)
    return ProbeAnswer::kNo;
  return ProbeAnswer::kUnknown;
}

// The single-envelope answer's "result" member, copied.
struct SingleResult {
  int status = 0;
  rapidjson::Document result;
};

SingleResult AskSingle(const char* command, std::string params) {
  SingleResult single;
  RunBackend(command, &params, [&single](const rapidjson::Value& answer) {
    if (MemberInt(answer, fernhook::kMemberStage, -1) != 0)
      return;
    single.status = MemberInt(answer, fernhook::kMemberStatus, 0);
    const auto result = answer.FindMember(fernhook::kMemberResult);
    if (result != answer.MemberEnd())
      single.result.CopyFrom(result->value, single.result.GetAllocator());
  });
  return single;
}

bool PhoneUsable(const std::string& serial) {
  const auto phones = ListPhones();
  if (!phones)
    return false;
  for (const Phone& phone : *phones) {
    if (phone.serial == serial)
      return phone.state == ostrevan::backup_layout::kAdbStateDevice;
  }
  return false;
}

// A stored backup as the catalogue lists it.
struct BackupEntry {
  std::string dir;
  std::string phone;
  std::string date;
  uint64_t sizeBytes = 0;
};

// The running backup's task, for the progress dialog's cancel.
struct BackupControl {
  std::mutex mutex;
  std::shared_ptr<DhTask> task;
  bool stopRequested = false;
};

class WorkspaceWindow;
WorkspaceWindow* gWindow = nullptr;

class WorkspaceWindow : public wxPanel {
 public:
  WorkspaceWindow(wxWindow* parent, const wxRect& rect)
      : wxPanel(parent, wxID_ANY, rect.GetPosition(), rect.GetSize()),
        scale_(DisplayScale()),
        alive_(std::make_shared<bool>(true)) {
    SetName("workspace");
    wxTranslations* translations = wxTranslations::Get();
    if (translations != nullptr)
      translations->AddCatalog(kDomain);
    if (const wxFont* font = HostFont("font:14:normal"); font != nullptr)
      SetFont(*font);
    book_ = new wxNotebook(this, wxID_ANY);
    book_->SetName("pages");
    book_->AddPage(MakeRecoverPage(), Tr("page-recover"));
    book_->AddPage(MakeBackupsPage(), Tr("page-backups"));
    book_->AddPage(MakeChatsPage(), Tr("page-chats"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(book_, 1, wxEXPAND | wxALL, Scaled(kGap));
    SetSizer(sizer);
    Layout();

    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RefreshPhones(); });
    timer_.Start(kRefreshMs);
    book_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
      if (event.GetSelection() == 1)
        RefreshBackups();
      event.Skip();
    });
    RefreshPhones();
    UpdateKeyState();
    StartTestHook(this, book_);
  }

  ~WorkspaceWindow() override {
    timer_.Stop();
    alive_.reset();
    if (gWindow == this)
      gWindow = nullptr;
  }

  bool BackupRunning() const { return backupRunning_; }

 private:
  int Scaled(int n) const { return static_cast<int>(n * scale_); }

  // A fixed label sized by its text in its own font: GTK measures a label on a notebook page
  // that is not shown yet before that font applies, which clipped the labels of the later pages.
  static wxStaticText* FitToText(wxStaticText* text) {
    text->SetMinSize(text->GetTextExtent(text->GetLabel()));
    return text;
  }

  wxStaticText* Label(wxWindow* parent, const char* key) {
    return FitToText(new wxStaticText(parent, wxID_ANY, Tr(key)));
  }

  wxStaticText* Heading(wxWindow* parent, const char* key) {
    auto* text = new wxStaticText(parent, wxID_ANY, Tr(key));
    if (const wxFont* font = HostFont("font:16:bold"); font != nullptr)
      text->SetFont(*font);
    return FitToText(text);
  }

  wxStaticText* Note(wxWindow* parent, const char* name, int wrapWidth) {
    auto* text = new wxStaticText(parent, wxID_ANY, wxString());
    text->SetName(name);
    text->Wrap(Scaled(wrapWidth));
    return text;
  }

  wxButton* Button(wxWindow* parent, const char* name, const char* key) {
    auto* button = new wxButton(parent, wxID_ANY, Tr(key));
    button->SetName(name);
    return button;
  }

  wxListCtrl* List(wxWindow* parent, const char* name,
                   std::initializer_list<std::pair<const char*, int>> columns) {
    auto* list = new wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL);
    list->SetName(name);
    for (const auto& [key, width] : columns)
      list->AppendColumn(Tr(key), wxLIST_FORMAT_LEFT, Scaled(width));
    return list;
  }

  // ---- Recover page: phone, key, backup

  wxWindow* MakeRecoverPage() {
    auto* page = new wxPanel(book_);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);

    auto* phoneColumn = new wxBoxSizer(wxVERTICAL);
    phoneColumn->Add(Heading(page, "step-phone"), 0, wxBOTTOM, Scaled(kGap));
    phones_ = List(page, "phones", {{"column-phone", kColumnName}, {"column-state", kColumnState}});
    phones_->SetMinSize(
        wxSize(Scaled(kColumnName + kColumnState + kGap), Scaled(kPhoneListHeight)));
    phoneColumn->Add(phones_, 0, wxEXPAND | wxBOTTOM, Scaled(kGap));
    phoneStatus_ = Note(page, "phone-status", kAdviceWidth);
    phoneColumn->Add(phoneStatus_, 1, wxEXPAND);
    columns->Add(phoneColumn, 0, wxEXPAND | wxALL, Scaled(kMargin));

    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(Heading(page, "step-key"), 0, wxBOTTOM, Scaled(kGap));
    auto* keyRow = new wxBoxSizer(wxHORIZONTAL);
    keyEdit_ = new wxTextCtrl(page, wxID_ANY);
    keyEdit_->SetName("key");
    keyEdit_->SetHint(Tr("key-hint"));
    keyRow->Add(keyEdit_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kGap));
    readKey_ = Button(page, "read-key", "read-key");
    keyRow->Add(readKey_, 0, wxALIGN_CENTER_VERTICAL);
    right->Add(keyRow, 0, wxEXPAND | wxBOTTOM, Scaled(kGap));
    keyCount_ = Note(page, "key-count", kColumnText);
    right->Add(keyCount_, 0, wxEXPAND | wxBOTTOM, Scaled(kGap));

    auto* preview = new wxBoxSizer(wxHORIZONTAL);
    keyPicture_ = new wxStaticBitmap(page, wxID_ANY, wxBitmap());
    keyPicture_->SetName("key-picture");
    keyPicture_->SetMinSize(wxSize(Scaled(kKeyPictureWidth), Scaled(kKeyPictureHeight)));
    keyPicture_->Hide();
    preview->Add(keyPicture_, 0, wxRIGHT, Scaled(kMargin));
    auto* linesColumn = new wxBoxSizer(wxVERTICAL);
    keyLines_ = new wxStaticText(page, wxID_ANY, wxString());
    keyLines_->SetName("key-lines");
    if (const wxFont* font = HostFont("font:25:bold"); font != nullptr)
      keyLines_->SetFont(*font);
    linesColumn->Add(keyLines_, 0, wxBOTTOM, Scaled(kGap));
    confirmKey_ = Button(page, "confirm-key", "confirm-key");
    confirmKey_->Hide();
    linesColumn->Add(confirmKey_, 0);
    preview->Add(linesColumn, 1, wxEXPAND);
    right->Add(preview, 0, wxEXPAND | wxBOTTOM, Scaled(kMargin));

    right->Add(Heading(page, "step-backup"), 0, wxBOTTOM, Scaled(kGap));
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    folderRow->Add(Label(page, "backup-folder"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                   Scaled(kGap));
    // The picker shows only a folder that exists; the default one is where backups go anyway.
    const std::string personal = PersonalFolder();
    std::error_code ignored;
    if (!personal.empty())
      fs::create_directories(fs::path(personal), ignored);
    folder_ =
        new wxDirPickerCtrl(page, wxID_ANY, Utf8(personal), Tr("choose-folder"), wxDefaultPosition,
                            wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_SMALL);
    folder_->SetName("folder");
    // GTK's picker leaves its text field empty until a folder is chosen; show the default.
    if (wxTextCtrl* text = folder_->GetTextCtrl(); text != nullptr)
      text->ChangeValue(folder_->GetPath());
    folderRow->Add(folder_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kGap));
    backup_ = Button(page, "backup", "backup-now");
    folderRow->Add(backup_, 0, wxALIGN_CENTER_VERTICAL);
    right->Add(folderRow, 0, wxEXPAND | wxBOTTOM, Scaled(kGap));
    backupResult_ = Note(page, "backup-result", kColumnText + kColumnName);
    right->Add(backupResult_, 1, wxEXPAND);
    columns->Add(right, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, Scaled(kMargin));
    page->SetSizer(columns);

    phones_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
      const long row = event.GetIndex();
      if (row >= 0 && static_cast<size_t>(row) < phoneRows_.size())
        ChoosePhone(phoneRows_[row]);
    });
    keyEdit_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
      // A key the person types or corrects is theirs; one read from the screen waits for them.
      if (!settingKey_)
        keyRead_ = false;
      UpdateKeyState();
    });
    readKey_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ReadKeyFromScreen(); });
    confirmKey_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      keyRead_ = false;
      UpdateKeyState();
    });
    backup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { StartBackup(); });
    return page;
  }

  void RefreshPhones() {
    if (refreshing_)
      return;
    refreshing_ = true;
    RunAsync([this, alive = std::weak_ptr<bool>(alive_)] {
      auto phones = ListPhones();
      Later(alive, [this, phones = std::move(phones)] {
        refreshing_ = false;
        ShowPhones(phones);
      });
    });
  }

  void ShowPhones(const std::optional<std::vector<Phone>>& phones) {
    if (!phones) {
      phones_->DeleteAllItems();
      phoneRows_.clear();
      phoneStatus_->SetLabel(Tr("adb-missing"));
      phoneStatus_->Wrap(Scaled(kAdviceWidth));
      return;
    }
    bool same = phones->size() == phoneRows_.size();
    for (size_t i = 0; same && i < phones->size(); ++i) {
      same = (*phones)[i].serial == phoneRows_[i].serial &&
             (*phones)[i].state == phoneRows_[i].state && (*phones)[i].name == phoneRows_[i].name;
    }
    if (same && !phones->empty())
      return;
    phoneRows_ = *phones;
    phones_->DeleteAllItems();
    long selected = -1;
    for (size_t i = 0; i < phoneRows_.size(); ++i) {
      const long row = phones_->InsertItem(static_cast<long>(i), Utf8(phoneRows_[i].name));
      phones_->SetItem(row, 1, StateText(phoneRows_[i].state));
      if (phoneRows_[i].serial == facts_.serial)
        selected = row;
    }
    if (phoneRows_.empty()) {
      facts_ = ChosenPhone();
      phoneStatus_->SetLabel(Tr("no-phone") + "\n\n" + Tr("advice-usb-debugging"));
      phoneStatus_->Wrap(Scaled(kAdviceWidth));
    } else if (selected < 0 && phoneRows_.size() == 1) {
      // One phone: it is the one the person means.
      phones_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      ChoosePhone(phoneRows_[0]);
    } else if (selected >= 0) {
      phones_->SetItemState(selected, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      ChoosePhone(phoneRows_[selected]);
    }
    UpdateKeyState();
  }

  static wxString StateText(const std::string& state) {
    if (state == ostrevan::backup_layout::kAdbStateDevice)
      return Tr("state-ready");
    if (state == ostrevan::backup_layout::kAdbStateUnauthorized)
      return Tr("state-unauthorized");
    if (state == ostrevan::backup_layout::kAdbStateOffline)
      return Tr("state-offline");
    return Utf8(state);
  }

  struct ChosenPhone {
    std::string serial;
    std::string name;
    PhoneFacts facts;
    bool probing = false;
  };

  void ChoosePhone(const Phone& phone) {
    const bool changed = phone.serial != facts_.serial || phone.state != facts_.facts.state;
    if (!changed) {
      ShowFacts();
      return;
    }
    facts_ = ChosenPhone{phone.serial, phone.name, PhoneFacts{phone.state}, false};
    if (phone.state == ostrevan::backup_layout::kAdbStateDevice) {
      facts_.probing = true;
      const std::string serial = phone.serial;
      RunAsync([this, serial, alive = std::weak_ptr<bool>(alive_)] {
        PhoneFacts facts{ostrevan::backup_layout::kAdbStateDevice};
        facts.whatsApp = AskProbe(fernhook::kCommandIsWhatsAppInstalled, serial);
        facts.playServices = AskProbe(fernhook::kCommandIsSupportEncryptBackup, serial);
        facts.encryptedBackup = AskProbe(fernhook::kCommandIsHaveEncryptBackup, serial);
        Later(alive, [this, serial, facts] {
          if (facts_.serial != serial)
            return;
          facts_.facts = facts;
          facts_.probing = false;
          ShowFacts();
          UpdateKeyState();
        });
      });
    }
    ShowFacts();
    UpdateKeyState();
  }

  static wxString ProbeLine(const char* key, ProbeAnswer answer) {
    const char* mark = answer == ProbeAnswer::kYes  ? "probe-yes"
                       : answer == ProbeAnswer::kNo ? "probe-no"
                                                    : "probe-unknown";
    return Fill(key, {{"{answer}", Tr(mark)}});
  }

  void ShowFacts() {
    wxString text = Fill("phone-chosen", {{"{name}", Utf8(facts_.name)}});
    if (facts_.facts.state == ostrevan::backup_layout::kAdbStateDevice) {
      if (facts_.probing) {
        text += "\n" + Tr("probing");
      } else {
        text += "\n" + ProbeLine("probe-whatsapp", facts_.facts.whatsApp);
        text += "\n" + ProbeLine("probe-play-services", facts_.facts.playServices);
        text += "\n" + ProbeLine("probe-backup", facts_.facts.encryptedBackup);
      }
    }
    if (!facts_.probing) {
      const std::vector<std::string> advice = PhoneAdvice(facts_.facts);
      if (advice.empty() && facts_.facts.state == ostrevan::backup_layout::kAdbStateDevice)
        text += "\n\n" + Tr("phone-ready");
      for (const std::string& key : advice)
        text += "\n\n" + Tr(key.c_str());
    }
    phoneStatus_->SetLabel(text);
    phoneStatus_->Wrap(Scaled(kAdviceWidth));
    phoneStatus_->GetParent()->Layout();
  }

  // ---- Key

  void UpdateKeyState() {
    const KeyCheck check = CheckKeyText(keyEdit_->GetValue().utf8_string());
    wxString count;
    if (check.badCharacters != 0)
      count =
          Fill("key-bad-characters", {{"{count}", wxString::Format("%zu", check.badCharacters)}});
    else if (check.complete())
      count = Tr("key-complete");
    else
      count = Fill("key-count", {{"{count}", wxString::Format("%zu", check.digits.size())},
                                 {"{total}", wxString::Format("%zu", kKeyDigits)}});
    if (keyRead_ && check.complete())
      count += "  " + Tr("key-check-read");
    keyCount_->SetLabel(count);
    wxString lines;
    for (const std::string& line : KeyLines(check.digits)) {
      if (!line.empty())
        lines += (lines.empty() ? "" : "\n") + Utf8(line);
    }
    keyLines_->SetLabel(lines);
    confirmKey_->Show(keyRead_ && check.complete());
    const bool phoneReady =
        facts_.facts.state == ostrevan::backup_layout::kAdbStateDevice && !facts_.probing;
    readKey_->Enable(phoneReady && !busy_);
    backup_->Enable(phoneReady && check.complete() && !keyRead_ && !busy_);
    keyEdit_->GetParent()->Layout();
  }

  void SetKeyText(const std::string& key) {
    settingKey_ = true;
    keyEdit_->ChangeValue(Utf8(key));
    settingKey_ = false;
  }

  void ReadKeyFromScreen() {
    const std::string serial = facts_.serial;
    busy_ = true;
    backupResult_->SetLabel(Tr("reading-key"));
    UpdateKeyState();
    RunAsync([this, serial, alive = std::weak_ptr<bool>(alive_)] {
      // The picture shows the key in the clear: it lives in a private folder only until read.
      fs::path folder;
      std::string pictureBytes;
      std::string key;
      const std::string temporary = TemporaryFolder();
      if (!temporary.empty()) {
        std::random_device random;
        folder = fs::path(temporary) / (kKeyPictureFolder + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(folder, error)) {
          fs::permissions(folder, fs::perms::owner_all, error);
          SingleResult shot =
              AskSingle(fernhook::kCommandDoScreencapKey,
                        JsonParams({{"deviceId", serial}, {"outputDir", FolderText(folder)}}));
          const std::string path = MemberText(shot.result, "path");
          if (shot.status == fernhook::kStatusSuccess && !path.empty()) {
            std::ifstream in(path, std::ios::binary);
            pictureBytes.assign(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
            SingleResult read =
                AskSingle(fernhook::kCommandDoOcrKeyScreenshot, JsonParams({{"path", path}}));
            if (read.status == fernhook::kStatusSuccess)
              key = MemberText(read.result, "key");
          }
          fs::remove_all(folder, error);
        }
      }
      Later(alive, [this, pictureBytes = std::move(pictureBytes), key = std::move(key)]() mutable {
        busy_ = false;
        ShowKeyRead(pictureBytes, key);
        std::fill(key.begin(), key.end(), '\0');
        std::fill(pictureBytes.begin(), pictureBytes.end(), '\0');
      });
    });
  }

  void ShowKeyRead(const std::string& pictureBytes, const std::string& key) {
    if (!pictureBytes.empty()) {
      wxMemoryInputStream stream(pictureBytes.data(), pictureBytes.size());
      wxImage picture(stream, wxBITMAP_TYPE_PNG);
      if (picture.IsOk()) {
        const double fit = std::min(Scaled(kKeyPictureWidth) / double(picture.GetWidth()),
                                    Scaled(kKeyPictureHeight) / double(picture.GetHeight()));
        picture.Rescale(std::max(1, int(picture.GetWidth() * fit)),
                        std::max(1, int(picture.GetHeight() * fit)), wxIMAGE_QUALITY_HIGH);
        keyPicture_->SetBitmap(wxBitmap(picture));
        keyPicture_->Show();
      }
    }
    const KeyCheck check = CheckKeyText(key);
    if (key.empty()) {
      backupResult_->SetLabel(Tr("key-not-read"));
    } else {
      SetKeyText(check.digits);
      keyRead_ = true;
      backupResult_->SetLabel(check.complete() ? Tr("key-read") : Tr("key-read-partly"));
    }
    backupResult_->Wrap(Scaled(kColumnText + kColumnName));
    UpdateKeyState();
  }

  // ---- Backup

  void StartBackup() {
    KeyCheck check = CheckKeyText(keyEdit_->GetValue().utf8_string());
    if (!check.complete() || facts_.serial.empty())
      return;
    const fs::path top = fs::path(folder_->GetPath().utf8_string());
    std::error_code error;
    const fs::path backupDir = top / NewBackupFolderName(facts_.serial, LocalNow());
    if (top.empty() || !fs::create_directories(backupDir, error)) {
      backupResult_->SetLabel(Fill("folder-unusable", {{"{folder}", Utf8(top.string())}}));
      return;
    }
    const std::string serial = facts_.serial;
    const std::string dirText = FolderText(backupDir);
    auto control = std::make_shared<BackupControl>();
    backupRunning_ = true;
    busy_ = true;
    UpdateKeyState();
    backupResult_->SetLabel(Tr("backup-running"));
    // "Open folder" shows the backups folder: a failed run's own folder does not stay.
    StartProgress(serial, FolderText(top), Tr("progress-title").ToStdWstring(),
                  Tr("stage-0").ToStdWstring(), [control] {
                    std::lock_guard<std::mutex> lock(control->mutex);
                    control->stopRequested = true;
                    if (control->task != nullptr)
                      control->task->status = kDhTaskStatusStop;
                  });
    // The catalogue is read here, on the user-interface thread; the run only uses the texts.
    std::vector<std::wstring> stageTexts;
    for (int stage = 0; stage <= kBackupStages; ++stage)
      stageTexts.push_back(Tr(("stage-" + std::to_string(stage)).c_str()).ToStdWstring());
    std::map<std::string, std::wstring> shortTexts;
    for (const char* key : kBackupOutcomeKeys)
      shortTexts[key] = Tr((std::string(key) + "-short").c_str()).ToStdWstring();
    std::string params =
        JsonParams({{"deviceId", serial}, {"backupDir", dirText}, {"key", check.digits}});
    // Kept for the contacts companion, decrypted right after the backup; overwritten then.
    std::string key = check.digits;
    std::fill(check.digits.begin(), check.digits.end(), '\0');
    RunAsync([this, serial, dirText, backupDir, control, params = std::move(params),
              key = std::move(key), stageTexts, shortTexts,
              alive = std::weak_ptr<bool>(alive_)]() mutable {
      bool answered = false;
      int status = 0;
      int errorCode = 0;
      int stage = 0;
      RunBackend(
          fernhook::kCommandDoOneEncryptBackup, &params,
          [&](const rapidjson::Value& answer) {
            const int answerStage = MemberInt(answer, fernhook::kMemberStage, -1);
            if (answerStage > 0) {
              stage = answerStage;
              if (stage <= kBackupStages)
                NotifyProgress(stage, kBackupStages, stageTexts[stage]);
            } else if (answerStage == 0) {
              answered = true;
              status = MemberInt(answer, fernhook::kMemberStatus, 0);
              errorCode = MemberInt(answer, fernhook::kMemberErrorCode, -1);
            }
          },
          [control](std::shared_ptr<DhTask> task) {
            std::lock_guard<std::mutex> lock(control->mutex);
            control->task = std::move(task);
            if (control->stopRequested)
              control->task->status = kDhTaskStatusStop;
          });
      bool stopRequested = false;
      {
        std::lock_guard<std::mutex> lock(control->mutex);
        stopRequested = control->stopRequested;
        control->task.reset();
      }
      std::error_code noFile;
      const bool databasePulled =
          fs::is_regular_file(DatabaseFolder(backupDir, serial) / kEncryptedDatabaseFile, noFile);
      const BackupOutcome outcome = JudgeBackup(answered, status, errorCode, stopRequested,
                                                PhoneUsable(serial), databasePulled);
      if (outcome.succeeded) {
        // The contacts, so that chats and reports show names; a failure costs only the names.
        const ostrevan::report::CompanionResult contacts =
            ostrevan::report::DecryptContactsCompanion(
                ostrevan::report::FindDecrypter(""),
                DatabaseFolder(backupDir, serial).string() + "/", key);
        if (contacts.outcome == ostrevan::report::CompanionOutcome::kFailed)
          LOG(WARNING) << "No contact names for the backup in " << dirText << ": " << contacts.why;
      }
      std::fill(key.begin(), key.end(), '\0');
      if (!outcome.succeeded) {
        // The folder was made for this run; what a failed run left in it is no backup.
        std::error_code ignored;
        if (!fs::exists(backupDir / kDescriptionFile, ignored))
          fs::remove_all(backupDir, ignored);
      }
      // The dialog has one line; the window says the whole of it.
      const std::wstring message = shortTexts[outcome.messageKey];
      if (stopRequested)
        CancelProgress(serial);
      else
        FinishProgress(outcome.succeeded ? kBackupStages : stage, kBackupStages,
                       outcome.succeeded ? 0 : 1, message);
      Later(alive, [this, outcome, dirText] {
        backupRunning_ = false;
        busy_ = false;
        wxString text = Tr(outcome.messageKey.c_str());
        if (outcome.succeeded)
          text += "\n" + Utf8(dirText);
        if (!outcome.nextKey.empty())
          text += "\n\n" + Tr(outcome.nextKey.c_str());
        backupResult_->SetLabel(text);
        backupResult_->Wrap(Scaled(kColumnText + kColumnName));
        if (outcome.succeeded)
          lastBackupDir_ = dirText;
        UpdateKeyState();
        RefreshBackups();
        // A phone that went away during the run is shown so now, not at the next poll.
        RefreshPhones();
      });
    });
  }

  // ---- Backups page

  wxWindow* MakeBackupsPage() {
    auto* page = new wxPanel(book_);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(Heading(page, "backups-title"), 0, wxALL, Scaled(kMargin));
    backups_ = List(page, "backups",
                    {{"column-phone", kColumnName},
                     {"column-date", kColumnDate},
                     {"column-size", kColumnSize},
                     {"column-folder", kColumnText}});
    column->Add(backups_, 1, wxEXPAND | wxLEFT | wxRIGHT, Scaled(kMargin));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    openBackup_ = Button(page, "open-backup", "open-backup");
    removeBackup_ = Button(page, "remove-backup", "remove-backup");
    auto* refresh = Button(page, "refresh-backups", "refresh-backups");
    buttons->Add(openBackup_, 0, wxRIGHT, Scaled(kGap));
    buttons->Add(removeBackup_, 0, wxRIGHT, Scaled(kGap));
    buttons->Add(refresh, 0);
    column->Add(buttons, 0, wxALL, Scaled(kMargin));
    backupsStatus_ = Note(page, "backups-status", kColumnText * 2);
    column->Add(backupsStatus_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, Scaled(kMargin));
    page->SetSizer(column);

    openBackup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenSelectedBackup(); });
    backups_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OpenSelectedBackup(); });
    removeBackup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelectedBackup(); });
    refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RefreshBackups(); });
    return page;
  }

  fs::path BackupsTop() const { return fs::path(folder_->GetPath().utf8_string()); }

  void RefreshBackups() {
    const std::string top = FolderText(BackupsTop());
    RunAsync([this, top, alive = std::weak_ptr<bool>(alive_)] {
      SingleResult list =
          AskSingle(fernhook::kCommandDoQueryBackupList, JsonParams({{"backupTopDir", top}}));
      std::vector<BackupEntry> entries;
      if (list.result.IsArray()) {
        for (const rapidjson::Value& item : list.result.GetArray()) {
          BackupEntry entry;
          entry.dir = MemberText(item, "backupDir");
          entry.phone = MemberText(item, "displayName");
          if (entry.phone.empty())
            entry.phone = MemberText(item, "productModel");
          entry.date = MemberText(item, "createDate");
          const auto size = item.FindMember("backupSize");
          if (size != item.MemberEnd() && size->value.IsUint64())
            entry.sizeBytes = size->value.GetUint64();
          if (!entry.dir.empty())
            entries.push_back(std::move(entry));
        }
      }
      // Newest first: the catalogue lists in the file system's order.
      std::sort(entries.begin(), entries.end(),
                [](const BackupEntry& a, const BackupEntry& b) { return a.date > b.date; });
      Later(alive, [this, entries = std::move(entries)] { ShowBackups(entries); });
    });
  }

  void ShowBackups(const std::vector<BackupEntry>& entries) {
    backupRows_ = entries;
    backups_->DeleteAllItems();
    for (size_t i = 0; i < entries.size(); ++i) {
      const long row = backups_->InsertItem(static_cast<long>(i), Utf8(entries[i].phone));
      backups_->SetItem(row, 1, Utf8(entries[i].date));
      backups_->SetItem(row, 2, Utf8(SizeText(entries[i].sizeBytes)));
      backups_->SetItem(row, 3, Utf8(entries[i].dir));
    }
    backupsStatus_->SetLabel(
        entries.empty() ? Fill("no-backups", {{"{folder}", Utf8(FolderText(BackupsTop()))}})
                        : wxString());
    const bool any = !entries.empty();
    if (any)
      backups_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    openBackup_->Enable(any);
    removeBackup_->Enable(any);
  }

  const BackupEntry* SelectedBackup() const {
    const long row = backups_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    return row >= 0 && static_cast<size_t>(row) < backupRows_.size() ? &backupRows_[row] : nullptr;
  }

  void RemoveSelectedBackup() {
    const BackupEntry* entry = SelectedBackup();
    if (entry == nullptr)
      return;
    const std::string dir = entry->dir;
    const fs::path top = BackupsTop();
    const wxString question =
        Fill("remove-question", {{"{phone}", Utf8(entry->phone)}, {"{date}", Utf8(entry->date)}});
    std::weak_ptr<bool> alive = alive_;
    Confirm(question.ToStdWstring(), Scaled(kAlertWidth), [this, alive, dir, top](bool yes) {
      if (!yes || alive.expired())
        return;
      const RemoveVerdict verdict = CheckRemovableBackup(top, fs::path(dir));
      if (verdict != RemoveVerdict::kAllowed) {
        backupsStatus_->SetLabel(Fill("remove-refused", {{"{folder}", Utf8(dir)}}));
        return;
      }
      RunAsync([this, dir, alive] {
        std::error_code error;
        fs::remove_all(fs::path(dir), error);
        Later(alive, [this, dir, failed = bool(error)] {
          backupsStatus_->SetLabel(
              Fill(failed ? "remove-failed" : "removed", {{"{folder}", Utf8(dir)}}));
          if (openBackupDir_ == dir) {
            openBackupDir_.clear();
            model_ = ChatModel();
            ShowChats();
          }
          RefreshBackups();
        });
      });
    });
  }

  void OpenSelectedBackup() {
    const BackupEntry* entry = SelectedBackup();
    if (entry == nullptr)
      return;
    OpenBackup(entry->dir, entry->phone + "  " + entry->date);
  }

  void OpenBackup(const std::string& dir, const std::string& title) {
    book_->SetSelection(2);
    chatsTitle_->SetLabel(Fill("opening-backup", {{"{backup}", Utf8(title)}}));
    RunAsync([this, dir, title, alive = std::weak_ptr<bool>(alive_)] {
      auto model = std::make_shared<ChatModel>();
      rapidjson::Document description;
      std::string deviceId;
      if (ReadDescriptionWithoutKey(dir, &description, &deviceId)) {
        // Without a usable "wa.db" the book is empty and the chats show numbers.
        std::string problem;
        model->SetContacts(std::make_shared<const ostrevan::report::ContactBook>(
            ostrevan::report::ContactBook::Load((DatabaseFolder(fs::path(dir), deviceId) /
                                                 ostrevan::report::kContactsCompanionDecrypted)
                                                    .string(),
                                                &problem)));
      }
      std::string params = JsonParams({{"backupDir", dir}});
      RunBackend(fernhook::kCommandDoScanEncryptBackup, &params,
                 [&model](const rapidjson::Value& answer) { model->Add(answer); });
      Later(alive, [this, dir, title, model] {
        openBackupDir_ = dir;
        openBackupTitle_ = title;
        model_ = std::move(*model);
        ShowChats();
      });
    });
  }

  // ---- Chats page

  wxWindow* MakeChatsPage() {
    auto* page = new wxPanel(book_);
    auto* column = new wxBoxSizer(wxVERTICAL);
    chatsTitle_ = new wxStaticText(page, wxID_ANY, Tr("no-backup-open"));
    chatsTitle_->SetName("chats-title");
    column->Add(chatsTitle_, 0, wxALL, Scaled(kMargin));

    auto* tools = new wxBoxSizer(wxHORIZONTAL);
    search_ = new wxTextCtrl(page, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxTE_PROCESS_ENTER);
    search_->SetName("search");
    search_->SetHint(Tr("search-hint"));
    tools->Add(search_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kGap));
    auto* searchButton = Button(page, "search-button", "search");
    tools->Add(searchButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kMargin));
    tools->Add(Label(page, "jump-to-date"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kGap));
    date_ = new wxDatePickerCtrl(page, wxID_ANY);
    date_->SetName("date");
    tools->Add(date_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kMargin));
    openMedia_ = Button(page, "open-media", "open-media");
    tools->Add(openMedia_, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(tools, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, Scaled(kMargin));

    auto* panes = new wxBoxSizer(wxHORIZONTAL);
    chats_ = List(page, "chats",
                  {{"column-chat", kColumnChat},
                   {"column-last", kColumnLast},
                   {"column-date", kColumnDay},
                   {"column-count", kColumnCount}});
    chats_->SetMinSize(wxSize(Scaled(kChatListWidth), -1));
    panes->Add(chats_, 0, wxEXPAND | wxRIGHT, Scaled(kGap));
    messages_ = List(page, "messages",
                     {{"column-sender", kColumnFrom},
                      {"column-time", kColumnDate},
                      {"column-text", kColumnText}});
    panes->Add(messages_, 1, wxEXPAND | wxRIGHT, Scaled(kGap));
    // The text takes whatever width the sender and the time leave.
    messages_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
      const int rest = messages_->GetClientSize().GetWidth() - messages_->GetColumnWidth(0) -
                       messages_->GetColumnWidth(1);
      messages_->SetColumnWidth(2, std::max(rest, Scaled(kColumnSender)));
      event.Skip();
    });
    thumbnail_ = new wxStaticBitmap(page, wxID_ANY, wxBitmap());
    thumbnail_->SetName("thumbnail");
    thumbnail_->SetMinSize(wxSize(Scaled(kThumbnailSide), Scaled(kThumbnailSide)));
    panes->Add(thumbnail_, 0);
    column->Add(panes, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, Scaled(kMargin));
    // The export: one format for both, the whole backup or the chat chosen in the list.
    auto* exportRow = new wxBoxSizer(wxHORIZONTAL);
    exportRow->Add(Label(page, "export-as"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kGap));
    formatHtml_ = new wxRadioButton(page, wxID_ANY, Tr("format-html"), wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
    formatHtml_->SetName("format-html");
    formatHtml_->SetValue(true);
    exportRow->Add(formatHtml_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kGap));
    formatJson_ = new wxRadioButton(page, wxID_ANY, Tr("format-json"));
    formatJson_->SetName("format-json");
    exportRow->Add(formatJson_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kMargin));
    exportAll_ = Button(page, "export-all", "export-all");
    exportRow->Add(exportAll_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, Scaled(kGap));
    exportChat_ = Button(page, "export-chat", "export-chat");
    exportRow->Add(exportChat_, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(exportRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, Scaled(kMargin));
    chatsStatus_ = new wxStaticText(page, wxID_ANY, wxString());
    chatsStatus_->SetName("chats-status");
    column->Add(chatsStatus_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, Scaled(kMargin));
    page->SetSizer(column);

    chats_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
      ShowMessages(static_cast<size_t>(event.GetIndex()));
      UpdateExportButtons();
    });
    chats_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateExportButtons(); });
    messages_->Bind(wxEVT_LIST_ITEM_SELECTED,
                    [this](wxListEvent& event) { MessageChosen(event.GetIndex()); });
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
    openMedia_->Disable();
    exportAll_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Export(std::nullopt); });
    exportChat_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      if (const std::optional<size_t> chat = SelectedChat())
        Export(chat);
    });
    UpdateExportButtons();
    return page;
  }

  // The line under the chats, wrapped to the page's width: it may name a long path.
  void SetChatsStatus(const wxString& text) {
    chatsStatus_->SetLabel(text);
    wxWindow* page = chatsStatus_->GetParent();
    const int width = page->GetClientSize().GetWidth() - 2 * Scaled(kMargin);
    if (width > 0)
      chatsStatus_->Wrap(width);
    page->Layout();
  }

  // The chat chosen in the chats list, if any.
  std::optional<size_t> SelectedChat() const {
    const long row = chats_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || static_cast<size_t>(row) >= model_.chats().size())
      return std::nullopt;
    return static_cast<size_t>(row);
  }

  void UpdateExportButtons() {
    const bool open = !openBackupDir_.empty() && !exporting_;
    exportAll_->Enable(open);
    exportChat_->Enable(open && SelectedChat().has_value());
  }

  void ShowChats() {
    chats_->DeleteAllItems();
    messages_->DeleteAllItems();
    thumbnail_->SetBitmap(wxBitmap());
    shownChat_ = -1;
    showingFound_ = false;
    const std::vector<Chat>& chats = model_.chats();
    for (size_t i = 0; i < chats.size(); ++i) {
      const long row = chats_->InsertItem(static_cast<long>(i), Utf8(chats[i].name));
      const Message* last = chats[i].last();
      chats_->SetItem(row, 1, last == nullptr ? wxString() : MessageText(*last));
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

  // The language of the catalogue the window's texts come from, which the host chose.
  static ostrevan::report::ReportLanguage WindowLanguage() {
    wxTranslations* translations = wxTranslations::Get();
    return ReportLanguageOfUi(translations == nullptr
                                  ? std::string()
                                  : translations->GetBestTranslation(kDomain).utf8_string());
  }

  // Writes the open backup's report beside its chats, in the format chosen and the window's
  // language, the same files the command-line front end writes: of every chat ("report/" or
  // "report.json") or of the chat `chat` alone ("report-chat-<id>..."), replacing an earlier one.
  void Export(std::optional<size_t> chat) {
    if (openBackupDir_.empty() || exporting_)
      return;
    if (chat.has_value() && *chat >= model_.chats().size())
      return;
    exporting_ = true;
    UpdateExportButtons();
    SetChatsStatus(Tr("exporting"));
    fs::path backupDir = fs::path(openBackupDir_).lexically_normal();
    const std::string noDescription = Tr("export-no-description").utf8_string();
    const std::string incomplete = Tr("export-incomplete").utf8_string();
    if (backupDir.filename().empty())
      backupDir = backupDir.parent_path();
    const bool html = formatHtml_->GetValue();
    const ostrevan::report::ReportLanguage language = WindowLanguage();
    std::optional<int64_t> chatId;
    std::string chatJid;
    wxString chatName;
    if (chat.has_value()) {
      chatId = model_.chats()[*chat].id;
      chatJid = model_.chats()[*chat].jid;
      chatName = Utf8(model_.chats()[*chat].name);
    }
    const std::string missing = Fill("export-chat-missing", {{"{chat}", chatName}}).utf8_string();
    RunAsync([this, backupDir, html, language, chatId, chatJid, chatName, noDescription, incomplete,
              missing, alive = std::weak_ptr<bool>(alive_)] {
      ostrevan::report::ExportOptions options;
      options.backupDir = backupDir;
      options.format =
          html ? ostrevan::report::ExportFormat::kHtml : ostrevan::report::ExportFormat::kJson;
      options.out = ReportPlace(backupDir, html, chatId);
      options.language = language;
      if (chatId.has_value())
        options.chatJid = chatJid;
      ostrevan::report::ExportCalls calls;
      calls.scan = [](const std::string& dir, const ostrevan::report::ScanAnswer& take) {
        std::string params = JsonParams({{"backupDir", dir}});
        ostrevan::report::ScanRun run;
        RunBackendText(fernhook::kCommandDoScanEncryptBackup, &params,
                       [&take, &run](std::string_view answer) {
                         ++run.answers;
                         take(answer);
                       });
        return run;
      };
      const ostrevan::report::ExportResult result = ostrevan::report::ExportBackup(options, calls);
      std::string error;
      fs::path out;
      const int64_t chats = result.chats;
      switch (result.status) {
        case ostrevan::report::ExportStatus::kWritten:
          out = result.report;
          break;
        case ostrevan::report::ExportStatus::kNoDescription:
          error = noDescription;
          break;
        case ostrevan::report::ExportStatus::kChatMissing:
          error = missing;
          break;
        case ostrevan::report::ExportStatus::kWriteFailed:
          error = result.error;
          break;
        default:
          error = incomplete;
          break;
      }
      Later(alive, [this, out, error, chats, chatId, chatName] {
        exporting_ = false;
        UpdateExportButtons();
        if (out.empty()) {
          SetChatsStatus(Fill("export-failed", {{"{reason}", Utf8(error)}}));
          return;
        }
        if (chatId.has_value())
          SetChatsStatus(
              Fill("exported-chat", {{"{file}", Utf8(out.string())}, {"{chat}", chatName}}));
        else
          SetChatsStatus(Fill(
              "exported", {{"{file}", Utf8(out.string())},
                           {"{count}", wxString::Format("%lld", static_cast<long long>(chats))}}));
        wxLaunchDefaultApplication(Utf8(out.string()));
      });
    });
  }

  static wxString MessageText(const Message& message) {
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

  wxString SenderText(const Message& message) const {
    return message.fromMe ? Tr("sender-me") : Utf8(message.sender);
  }

  void ShowMessages(size_t chat) {
    if (chat >= model_.chats().size())
      return;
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

  const Message* ChosenMessage() const {
    if (showingFound_) {
      if (chosenRow_ < 0 || static_cast<size_t>(chosenRow_) >= found_.size())
        return nullptr;
      const Found& found = found_[chosenRow_];
      return &model_.chats()[found.chat].messages[found.message];
    }
    if (shownChat_ < 0 || chosenRow_ < 0)
      return nullptr;
    const std::vector<Message>& messages = model_.chats()[shownChat_].messages;
    return static_cast<size_t>(chosenRow_) < messages.size() ? &messages[chosenRow_] : nullptr;
  }

  fs::path MediaPath(const Message& message) const {
    // The media of a backup lie in its device folder, the one folder beside Device.json.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(openBackupDir_), error)) {
      if (entry.is_directory(error)) {
        const fs::path candidate = entry.path() / message.mediaRelativePath;
        if (fs::is_regular_file(candidate, error))
          return candidate;
      }
    }
    return fs::path();
  }

  void MessageChosen(long row) {
    chosenRow_ = row;
    const Message* message = ChosenMessage();
    thumbnail_->SetBitmap(wxBitmap());
    const bool hasMedia = message != nullptr && message->media != MediaKind::kNone &&
                          !message->mediaRelativePath.empty();
    const fs::path path = hasMedia ? MediaPath(*message) : fs::path();
    openMedia_->Enable(!path.empty());
    if (hasMedia && path.empty())
      SetChatsStatus(Tr("media-missing"));
    if (!path.empty() && message->media == MediaKind::kImage) {
      wxImage picture;
      if (picture.LoadFile(Utf8(path.string())) && picture.IsOk()) {
        const int side = Scaled(kThumbnailSide);
        const double fit =
            std::min(side / double(picture.GetWidth()), side / double(picture.GetHeight()));
        picture.Rescale(std::max(1, int(picture.GetWidth() * fit)),
                        std::max(1, int(picture.GetHeight() * fit)), wxIMAGE_QUALITY_HIGH);
        thumbnail_->SetBitmap(wxBitmap(picture));
        SetChatsStatus(Fill("image-shown", {{"{file}", Utf8(path.filename().string())}}));
      }
    }
    thumbnail_->GetParent()->Layout();
  }

  void OpenChosenMedia() {
    const Message* message = ChosenMessage();
    if (message == nullptr || message->media == MediaKind::kNone)
      return;
    const fs::path path = MediaPath(*message);
    if (path.empty())
      return;
    if (!wxLaunchDefaultApplication(Utf8(path.string())))
      SetChatsStatus(Fill("media-not-opened", {{"{file}", Utf8(path.string())}}));
    else
      SetChatsStatus(Fill("media-opened", {{"{file}", Utf8(path.filename().string())}}));
  }

  // The messages list's first column names the sender in a chat, the chat in search results.
  void FirstMessageColumn(const char* key) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    column.SetText(Tr(key));
    messages_->SetColumn(0, column);
  }

  void Search() {
    const std::string needle = search_->GetValue().utf8_string();
    FirstMessageColumn("column-chat");
    found_ = model_.Search(needle, kSearchLimit);
    showingFound_ = true;
    chosenRow_ = -1;
    messages_->DeleteAllItems();
    for (size_t i = 0; i < found_.size(); ++i) {
      const Chat& chat = model_.chats()[found_[i].chat];
      const Message& message = chat.messages[found_[i].message];
      const long row = messages_->InsertItem(static_cast<long>(i), Utf8(chat.name));
      messages_->SetItem(row, 1, Utf8(message.date));
      messages_->SetItem(row, 2, MessageText(message));
    }
    SetChatsStatus(
        Fill(found_.empty() ? "search-none" : "search-found",
             {{"{count}", wxString::Format("%zu", found_.size())}, {"{text}", Utf8(needle)}}));
  }

  void JumpToFound(long row) {
    if (row < 0 || static_cast<size_t>(row) >= found_.size())
      return;
    const Found found = found_[row];
    chats_->SetItemState(static_cast<long>(found.chat), wxLIST_STATE_SELECTED,
                         wxLIST_STATE_SELECTED);
    ShowMessages(found.chat);
    SelectMessage(static_cast<long>(found.message));
  }

  void SelectMessage(long row) {
    messages_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    messages_->EnsureVisible(row);
    MessageChosen(row);
  }

  void JumpToDate() {
    if (shownChat_ < 0 || showingFound_) {
      SetChatsStatus(Tr("choose-chat-first"));
      return;
    }
    const std::string day = date_->GetValue().FormatISODate().utf8_string();
    const size_t row = model_.FirstOnOrAfter(static_cast<size_t>(shownChat_), day);
    if (row == static_cast<size_t>(-1))
      return;
    SelectMessage(static_cast<long>(row));
  }

  float scale_;
  std::shared_ptr<bool> alive_;
  wxTimer timer_;
  wxNotebook* book_ = nullptr;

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

  wxListCtrl* backups_ = nullptr;
  wxButton* openBackup_ = nullptr;
  wxButton* removeBackup_ = nullptr;
  wxStaticText* backupsStatus_ = nullptr;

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

  std::vector<Phone> phoneRows_;
  ChosenPhone facts_;
  bool refreshing_ = false;
  bool busy_ = false;
  bool backupRunning_ = false;
  bool keyRead_ = false;     // the key field holds a key read from the screen, not yet confirmed
  bool settingKey_ = false;  // the field is being filled by the program, not typed
  std::string lastBackupDir_;
  std::vector<BackupEntry> backupRows_;
  ChatModel model_;
  std::string openBackupDir_;
  std::string openBackupTitle_;
  long shownChat_ = -1;
  long chosenRow_ = -1;
  bool showingFound_ = false;
  std::vector<Found> found_;
  bool exporting_ = false;
};

wxRect RectOf(const std::string& parameters) {
  rapidjson::Document document;
  document.Parse(parameters.c_str());
  wxRect rect;
  if (document.HasParseError() || !document.IsObject())
    return rect;
  const auto found = document.FindMember("rect");
  if (found == document.MemberEnd() || !found->value.IsArray() || found->value.Size() != 4)
    return rect;
  int values[4] = {};
  for (rapidjson::SizeType i = 0; i < 4; ++i)
    values[i] = found->value[i].IsInt() ? found->value[i].GetInt() : 0;
  return wxRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

wxWindow* CreateWorkspaceWindow(wxWindow* parent, const std::string& parameters) {
  if (parent == nullptr || gWindow != nullptr)
    return nullptr;
  wxInitAllImageHandlers();
  gWindow = new WorkspaceWindow(parent, RectOf(parameters));
  return gWindow;
}

void ResizeWorkspaceWindow(int width, int height) {
  if (gWindow != nullptr)
    gWindow->SetSize(width, height);
}

bool WorkspaceVetoesClose() {
  return gWindow != nullptr && gWindow->BackupRunning();
}

}  // namespace workspace
