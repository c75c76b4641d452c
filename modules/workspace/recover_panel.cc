/*
 * Builds the recover page: a phone list polled every few seconds, a key field that is typed or
 * read off the phone's screen, and a backup run into a new folder below the chosen one. Listing
 * and probing run pooled in the background and post results back, where ShowPhones and ChoosePhone
 * keep facts_ in step with the list. UpdateKeyState recomputes every key label and button from
 * keyEdit_, keyRead_, facts_ and busy_ after each change. Start must be called to begin polling. A
 * backup shares a BackupControl with the progress dialog's cancel, and the key digits are
 * overwritten with zeros once they have been used.
 */
#include "recover_panel.h"

#include <glog/logging.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/filepicker.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "background.h"
#include "backup_folders.h"
#include "backup_run.h"
#include "key_reading.h"
#include "key_text.h"
#include "marrow/task.h"
#include "ostrevan/backup_layout.h"
#include "ostrevan/fernhook_protocol.h"
#include "report_access.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

// Milliseconds between phone listings.
constexpr int kRefreshMs = 3000;

// Local time used in the new backup folder's name.
std::string LocalNow() {
  return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S").utf8_string();
}

// The three known adb states get translated text; any other state is shown as adb gave it.
wxString StateText(const std::string& state) {
  if (state == ostrevan::backup_layout::kAdbStateDevice)
    return Tr("state-ready");
  if (state == ostrevan::backup_layout::kAdbStateUnauthorized)
    return Tr("state-unauthorized");
  if (state == ostrevan::backup_layout::kAdbStateOffline)
    return Tr("state-offline");
  return Utf8(state);
}

wxString ProbeLine(const char* key, ProbeAnswer answer) {
  const char* mark = answer == ProbeAnswer::kYes  ? "probe-yes"
                     : answer == ProbeAnswer::kNo ? "probe-no"
                                                  : "probe-unknown";
  return Fill(key, {{"{answer}", Tr(mark)}});
}

// Only the answer at stage 0 counts: error code none gives yes, general gives no, and a missing or
// other code gives unknown. Runs on the pooled thread in ChoosePhone.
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

// False when listing fails, the serial is no longer listed, or its state is not device; the backup
// run uses this to tell whether the phone went away.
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

// The running backup's task, for the progress dialog's cancel.
struct BackupControl {
  // Guards task and stopRequested, shared by the dialog's cancel and the run's thread.
  std::mutex mutex;
  std::shared_ptr<DhTask> task;
  // Remembers a cancel that came before the backend handed over its task, so the task is stopped
  // as soon as it arrives.
  bool stopRequested = false;
};

}  // namespace

// Builds two columns (phones; key and backup) and binds their events; no polling happens until
// Start.
RecoverPanel::RecoverPanel(wxWindow* parent, const Kit& kit, Background* background,
                           std::function<void()> backupMade)
    : wxPanel(parent), kit_(kit), background_(background), backupMade_(std::move(backupMade)) {
  auto* columns = new wxBoxSizer(wxHORIZONTAL);

  auto* phoneColumn = new wxBoxSizer(wxVERTICAL);
  phoneColumn->Add(kit_.Heading(this, "step-phone"), 0, wxBOTTOM, kit_.Scaled(kGap));
  phones_ =
      kit_.List(this, "phones", {{"column-phone", kColumnName}, {"column-state", kColumnState}});
  phones_->SetMinSize(
      wxSize(kit_.Scaled(kColumnName + kColumnState + kGap), kit_.Scaled(kPhoneListHeight)));
  phoneColumn->Add(phones_, 0, wxEXPAND | wxBOTTOM, kit_.Scaled(kGap));
  phoneStatus_ = kit_.Note(this, "phone-status", kAdviceWidth);
  phoneColumn->Add(phoneStatus_, 1, wxEXPAND);
  columns->Add(phoneColumn, 0, wxEXPAND | wxALL, kit_.Scaled(kMargin));

  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(kit_.Heading(this, "step-key"), 0, wxBOTTOM, kit_.Scaled(kGap));
  auto* keyRow = new wxBoxSizer(wxHORIZONTAL);
  keyEdit_ = new wxTextCtrl(this, wxID_ANY);
  keyEdit_->SetName("key");
  keyEdit_->SetHint(Tr("key-hint"));
  keyRow->Add(keyEdit_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kGap));
  readKey_ = kit_.Button(this, "read-key", "read-key");
  keyRow->Add(readKey_, 0, wxALIGN_CENTER_VERTICAL);
  right->Add(keyRow, 0, wxEXPAND | wxBOTTOM, kit_.Scaled(kGap));
  keyCount_ = kit_.Note(this, "key-count", kColumnText);
  right->Add(keyCount_, 0, wxEXPAND | wxBOTTOM, kit_.Scaled(kGap));

  auto* preview = new wxBoxSizer(wxHORIZONTAL);
  keyPicture_ = new wxStaticBitmap(this, wxID_ANY, wxBitmap());
  keyPicture_->SetName("key-picture");
  keyPicture_->SetMinSize(wxSize(kit_.Scaled(kKeyPictureWidth), kit_.Scaled(kKeyPictureHeight)));
  // Hidden until a reading brings back a PNG that decodes.
  keyPicture_->Hide();
  preview->Add(keyPicture_, 0, wxRIGHT, kit_.Scaled(kMargin));
  auto* linesColumn = new wxBoxSizer(wxVERTICAL);
  keyLines_ = new wxStaticText(this, wxID_ANY, wxString());
  keyLines_->SetName("key-lines");
  if (const wxFont* font = HostFont("font:25:bold"); font != nullptr)
    keyLines_->SetFont(*font);
  linesColumn->Add(keyLines_, 0, wxBOTTOM, kit_.Scaled(kGap));
  confirmKey_ = kit_.Button(this, "confirm-key", "confirm-key");
  // Shown only when DescribeKeyField asks for confirmation of a read key.
  confirmKey_->Hide();
  linesColumn->Add(confirmKey_, 0);
  preview->Add(linesColumn, 1, wxEXPAND);
  right->Add(preview, 0, wxEXPAND | wxBOTTOM, kit_.Scaled(kMargin));

  right->Add(kit_.Heading(this, "step-backup"), 0, wxBOTTOM, kit_.Scaled(kGap));
  auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
  folderRow->Add(kit_.Label(this, "backup-folder"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                 kit_.Scaled(kGap));
  // The picker shows only a folder that exists; the default one is where backups go anyway.
  const std::string personal = PersonalFolder();
  // Errors are ignored here; StartBackup creates its own folder and reports "folder-unusable" if
  // that fails.
  std::error_code ignored;
  if (!personal.empty())
    fs::create_directories(fs::path(personal), ignored);
  folder_ =
      new wxDirPickerCtrl(this, wxID_ANY, Utf8(personal), Tr("choose-folder"), wxDefaultPosition,
                          wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_SMALL);
  folder_->SetName("folder");
  // GTK's picker leaves its text field empty until a folder is chosen; show the default.
  if (wxTextCtrl* text = folder_->GetTextCtrl(); text != nullptr)
    text->ChangeValue(folder_->GetPath());
  folderRow->Add(folder_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, kit_.Scaled(kGap));
  backup_ = kit_.Button(this, "backup", "backup-now");
  folderRow->Add(backup_, 0, wxALIGN_CENTER_VERTICAL);
  right->Add(folderRow, 0, wxEXPAND | wxBOTTOM, kit_.Scaled(kGap));
  backupResult_ = kit_.Note(this, "backup-result", kColumnText + kColumnName);
  right->Add(backupResult_, 1, wxEXPAND);
  columns->Add(right, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, kit_.Scaled(kMargin));
  SetSizer(columns);

  // Rows are inserted in phoneRows_ order, so the row index picks the phone; an out-of-range index
  // is ignored.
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
  // Confirming makes the read key the person's own, which lets backupEnabled turn on.
  confirmKey_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    keyRead_ = false;
    UpdateKeyState();
  });
  backup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { StartBackup(); });
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RefreshPhones(); });
}

RecoverPanel::~RecoverPanel() {
  // Stopping the timer first keeps its ticks from calling RefreshPhones on a panel being
  // destroyed.
  timer_.Stop();
}

void RecoverPanel::Start() {
  // Lists the phones at once instead of waiting for the first tick.
  timer_.Start(kRefreshMs);
  RefreshPhones();
  UpdateKeyState();
}

fs::path RecoverPanel::BackupsTop() const {
  // An empty picker path gives an empty top, which StartBackup treats as unusable.
  return fs::path(folder_->GetPath().utf8_string());
}

// ---- Phones

void RecoverPanel::RefreshPhones() {
  // At most one listing is out at a time; overlapping ticks are dropped. Both the posted result
  // and the failure callback clear the flag, so polling resumes either way.
  if (refreshing_)
    return;
  refreshing_ = true;
  background_->Pooled(
      "listing the phones",
      [this] {
        auto phones = ListPhones();
        // The list is moved into the posted task, where refreshing_ and the controls are touched.
        background_->Post([this, phones = std::move(phones)] {
          refreshing_ = false;
          ShowPhones(phones);
        });
      },
      [this] { refreshing_ = false; });
}

void RecoverPanel::ShowPhones(const std::optional<std::vector<Phone>>& phones) {
  // No list at all means the listing failed; the rows are cleared but facts_ is kept.
  if (!phones) {
    phones_->DeleteAllItems();
    phoneRows_.clear();
    phoneStatus_->SetLabel(Tr("adb-missing"));
    phoneStatus_->Wrap(kit_.Scaled(kAdviceWidth));
    return;
  }
  // An unchanged non-empty list returns early so the selection and probes are not redone every
  // poll; an empty list goes on so the no-phone advice is shown.
  bool same = phones->size() == phoneRows_.size();
  for (size_t i = 0; same && i < phones->size(); ++i) {
    same = (*phones)[i].serial == phoneRows_[i].serial &&
           (*phones)[i].state == phoneRows_[i].state && (*phones)[i].name == phoneRows_[i].name;
  }
  if (same && !phones->empty())
    return;
  phoneRows_ = *phones;
  phones_->DeleteAllItems();
  // Finds the row of the phone already chosen so the choice survives rebuilding the list.
  long selected = -1;
  for (size_t i = 0; i < phoneRows_.size(); ++i) {
    const long row = phones_->InsertItem(static_cast<long>(i), Utf8(phoneRows_[i].name));
    phones_->SetItem(row, 1, StateText(phoneRows_[i].state));
    if (phoneRows_[i].serial == facts_.serial)
      selected = row;
  }
  if (phoneRows_.empty()) {
    // With no phones the chosen phone is reset, which makes phoneReady false in UpdateKeyState.
    facts_ = ChosenPhone();
    phoneStatus_->SetLabel(Tr("no-phone") + "\n\n" + Tr("advice-usb-debugging"));
    phoneStatus_->Wrap(kit_.Scaled(kAdviceWidth));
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

void RecoverPanel::ChoosePhone(const Phone& phone) {
  // Same serial and same state only redisplays; a state change such as unauthorized to device
  // starts the probes.
  const bool changed = phone.serial != facts_.serial || phone.state != facts_.facts.state;
  if (!changed) {
    ShowFacts();
    return;
  }
  // Only a phone in device state is probed; others show their state and advice only.
  facts_ = ChosenPhone{phone.serial, phone.name, PhoneFacts{phone.state}, false};
  if (phone.state == ostrevan::backup_layout::kAdbStateDevice) {
    facts_.probing = true;
    const std::string serial = phone.serial;
    // Results for a serial no longer chosen are dropped, e.g. when the person switched phones
    // while probes ran.
    const auto shown = [this, serial](const PhoneFacts& facts) {
      if (facts_.serial != serial)
        return;
      facts_.facts = facts;
      facts_.probing = false;
      ShowFacts();
      UpdateKeyState();
    };
    background_->Pooled(
        "probing the phone " + serial,
        [this, serial, shown] {
          // The three probes run one after another on the pooled thread, each through AskProbe.
          PhoneFacts facts{ostrevan::backup_layout::kAdbStateDevice};
          facts.whatsApp = AskProbe(fernhook::kCommandIsWhatsAppInstalled, serial);
          facts.playServices = AskProbe(fernhook::kCommandIsSupportEncryptBackup, serial);
          facts.encryptedBackup = AskProbe(fernhook::kCommandIsHaveEncryptBackup, serial);
          background_->Post([shown, facts] { shown(facts); });
        },
        // Unanswered probes: the phone is shown as not known rather than probed for ever.
        [shown] { shown(PhoneFacts{ostrevan::backup_layout::kAdbStateDevice}); });
  }
  ShowFacts();
  UpdateKeyState();
}

// Probe lines appear only for a phone in device state, and advice is held back while probes are
// out.
void RecoverPanel::ShowFacts() {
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
    // "phone-ready" only when no advice applies and the phone is in device state.
    if (advice.empty() && facts_.facts.state == ostrevan::backup_layout::kAdbStateDevice)
      text += "\n\n" + Tr("phone-ready");
    for (const std::string& key : advice)
      text += "\n\n" + Tr(key.c_str());
  }
  phoneStatus_->SetLabel(text);
  phoneStatus_->Wrap(kit_.Scaled(kAdviceWidth));
  // The label's height changes with its text, so the layout is redone.
  phoneStatus_->GetParent()->Layout();
}

// ---- Key

void RecoverPanel::UpdateKeyState() {
  // The phone counts as ready only in device state with its probes back.
  const std::string text = keyEdit_->GetValue().utf8_string();
  const KeyFieldView view = DescribeKeyField(
      {.text = text,
       .keyRead = keyRead_,
       .phoneReady =
           facts_.facts.state == ostrevan::backup_layout::kAdbStateDevice && !facts_.probing,
       .busy = busy_});
  // For example 10 digits typed give "key-count" with {count} 10 and {total} 64.
  wxString count = Fill(view.countKey, {{"{count}", wxString::Format("%zu", view.count)},
                                        {"{total}", wxString::Format("%zu", kKeyDigits)}});
  if (view.askToCheck)
    count += "  " + Tr("key-check-read");
  keyCount_->SetLabel(count);
  keyLines_->SetLabel(Utf8(view.lines));
  confirmKey_->Show(view.showConfirm);
  readKey_->Enable(view.readKeyEnabled);
  backup_->Enable(view.backupEnabled);
  keyEdit_->GetParent()->Layout();
}

void RecoverPanel::SetKeyText(const std::string& key) {
  // The flag brackets ChangeValue so the text handler, if it runs, leaves keyRead_ as set.
  settingKey_ = true;
  keyEdit_->ChangeValue(Utf8(key));
  settingKey_ = false;
}

void RecoverPanel::ReadKeyFromScreen() {
  const std::string serial = facts_.serial;
  // busy_ disables reading the key and the backup until the reading is shown.
  busy_ = true;
  backupResult_->SetLabel(Tr("reading-key"));
  UpdateKeyState();
  // Read here on the user-interface thread; an empty folder makes ReadKeyFromPhone read nothing,
  // which shows "key-not-read".
  const std::string temporary = TemporaryFolder();
  background_->Own(
      "reading the key from the screen of " + serial,
      [this, serial, temporary] {
        const KeyReadingCalls calls{
            .screenshot =
                [](const std::string& phone, const std::string& outputDir) {
                  return AskSingle(fernhook::kCommandDoScreencapKey,
                                   JsonParams({{"deviceId", phone}, {"outputDir", outputDir}}));
                },
            .read =
                [](const std::string& path) {
                  return AskSingle(fernhook::kCommandDoOcrKeyScreenshot,
                                   JsonParams({{"path", path}}));
                }};
        // The nonce that names the reading's private folder.
        std::random_device random;
        KeyReading reading = ReadKeyFromPhone(serial, temporary, random(), calls);
        background_->Post([this, reading = std::move(reading)]() mutable {
          busy_ = false;
          ShowKeyRead(reading.pictureBytes, reading.key);
          // Overwritten once ShowKeyRead has used them, so this task's copies keep neither the key
          // nor the picture.
          std::fill(reading.key.begin(), reading.key.end(), '\0');
          std::fill(reading.pictureBytes.begin(), reading.pictureBytes.end(), '\0');
        });
      },
      [this] { ShowKeyRead(std::string(), std::string()); });
}

void RecoverPanel::ShowKeyRead(const std::string& pictureBytes, const std::string& key) {
  busy_ = false;
  if (!pictureBytes.empty()) {
    wxMemoryInputStream stream(pictureBytes.data(), pictureBytes.size());
    wxImage picture(stream, wxBITMAP_TYPE_PNG);
    if (picture.IsOk()) {
      // Scales to fit the box and keeps the aspect ratio: for a 200 by 100 box and a 1080 by 2400
      // picture, fit = min(0.185, 0.0417), giving 45 by 100.
      const double fit = std::min(kit_.Scaled(kKeyPictureWidth) / double(picture.GetWidth()),
                                  kit_.Scaled(kKeyPictureHeight) / double(picture.GetHeight()));
      // Each side stays at least one pixel.
      picture.Rescale(std::max(1, int(picture.GetWidth() * fit)),
                      std::max(1, int(picture.GetHeight() * fit)), wxIMAGE_QUALITY_HIGH);
      keyPicture_->SetBitmap(wxBitmap(picture));
      keyPicture_->Show();
    }
  }
  // An empty result leaves the field alone; a key is stored as bare digits and marked read, so the
  // backup waits for confirmation.
  if (!key.empty()) {
    SetKeyText(CheckKeyText(key).digits);
    keyRead_ = true;
  }
  // "key-not-read", "key-read-partly" or "key-read", depending on what came back.
  ShowBackupResult(Tr(KeyReadMessage(key)));
  UpdateKeyState();
}

// ---- Backup

void RecoverPanel::ShowBackupResult(const wxString& text) {
  backupResult_->SetLabel(text);
  backupResult_->Wrap(kit_.Scaled(kColumnText + kColumnName));
}

void RecoverPanel::StartBackup() {
  // The key is checked again here; without a complete key or a chosen phone the call returns
  // without a message.
  KeyCheck check = CheckKeyText(keyEdit_->GetValue().utf8_string());
  if (!check.complete() || facts_.serial.empty())
    return;
  const fs::path top = BackupsTop();
  std::error_code error;
  // The folder name is built from the serial and the local time.
  const fs::path backupDir = top / NewBackupFolderName(facts_.serial, LocalNow());
  // create_directories returns false for a folder that already exists, so a name clash reports the
  // folder unusable instead of reusing it.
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
                  // A cancel may come before the backend hands over its task; stopRequested then
                  // lets the task callback stop it.
                  std::lock_guard<std::mutex> lock(control->mutex);
                  control->stopRequested = true;
                  if (control->task != nullptr)
                    control->task->status = kDhTaskStatusStop;
                });
  // The catalogue is read here, on the user-interface thread; the run only uses the texts.
  std::vector<std::wstring> stageTexts;
  // Texts for stages 0 through kBackupStages, indexed by stage number.
  for (int stage = 0; stage <= kBackupStages; ++stage)
    stageTexts.push_back(Tr(("stage-" + std::to_string(stage)).c_str()).ToStdWstring());
  std::map<std::string, std::wstring> shortTexts;
  // One short text per outcome key, for the dialog's single line.
  for (const char* key : kBackupOutcomeKeys)
    shortTexts[key] = Tr((std::string(key) + "-short").c_str()).ToStdWstring();
  std::string params =
      JsonParams({{"deviceId", serial}, {"backupDir", dirText}, {"key", check.digits}});
  // Kept for the contacts companion, decrypted right after the backup; overwritten then.
  auto key = std::make_shared<std::string>(check.digits);
  // The digits are zeroed once they have been copied into params and key.
  std::fill(check.digits.begin(), check.digits.end(), '\0');
  // Runs on the user-interface thread: clears busy, shows the outcome, tells backupMade_ and
  // relists the phones.
  const auto finished = [this, dirText](const BackupOutcome& outcome) {
    backupRunning_ = false;
    busy_ = false;
    wxString text = Tr(outcome.messageKey.c_str());
    // The backup folder's path is shown only for a run that succeeded.
    if (outcome.succeeded)
      text += "\n" + Utf8(dirText);
    if (!outcome.nextKey.empty())
      text += "\n\n" + Tr(outcome.nextKey.c_str());
    ShowBackupResult(text);
    UpdateKeyState();
    if (backupMade_)
      backupMade_();
    // A phone that went away during the run is shown so now, not at the next poll.
    RefreshPhones();
  };
  background_->Own(
      "the backup of " + serial + " into " + dirText,
      [this, serial, dirText, backupDir, control, params = std::move(params), key, stageTexts,
       shortTexts, finished]() mutable {
        // BackupRun turns each answer into a stage; only stages above zero reach the dialog.
        BackupRun run;
        RunBackend(
            fernhook::kCommandDoOneEncryptBackup, &params,
            [&](const rapidjson::Value& answer) {
              if (const int stage = run.Take(answer); stage > 0)
                NotifyProgress(stage, kBackupStages, stageTexts[stage]);
            },
            [control](std::shared_ptr<DhTask> task) {
              std::lock_guard<std::mutex> lock(control->mutex);
              control->task = std::move(task);
              if (control->stopRequested)
                control->task->status = kDhTaskStatusStop;
            });
        bool stopRequested = false;
        {
          // The stop flag is read and the task dropped under the lock, so a late cancel no longer
          // touches a finished task.
          std::lock_guard<std::mutex> lock(control->mutex);
          stopRequested = control->stopRequested;
          control->task.reset();
        }
        // Finish judges the run from a pulled database file, the phone still being usable, and a
        // written description file.
        const fs::path databases = DatabaseFolder(backupDir, serial);
        std::error_code noFile;
        const bool databasePulled = fs::is_regular_file(databases / kEncryptedDatabaseFile, noFile);
        const bool phoneUsable = PhoneUsable(serial);
        const bool described = fs::exists(backupDir / kDescriptionFile, noFile);
        const BackupRunEnd end = run.Finish(stopRequested, phoneUsable, databasePulled, described);
        if (end.outcome.succeeded) {
          // The contacts, so that chats and reports show names; a failure costs only the names.
          std::string why;
          // Contacts are decrypted only after a success; on failure just a warning is logged,
          // without the key.
          if (!DecryptBackupContacts(databases, *key, &why))
            LOG(WARNING) << "No contact names for the backup in " << dirText << ": " << why;
        }
        // The shared key is zeroed whatever the outcome, once the contacts step is past.
        std::fill(key->begin(), key->end(), '\0');
        // Finish decides whether the run's folder is removed.
        if (end.removeFolder) {
          // The folder was made for this run; what a failed run left in it is no backup.
          std::error_code ignored;
          fs::remove_all(backupDir, ignored);
        }
        // The dialog has one line; the window says the whole of it.
        if (stopRequested)
          CancelProgress(serial);
        else
          FinishProgress(end.progressDone, kBackupStages, end.progressErrors,
                         shortTexts[end.outcome.messageKey]);
        // The outcome is copied into the posted task for finished.
        background_->Post([finished, outcome = end.outcome] { finished(outcome); });
      },
      [key, serial, shortTexts, finished]() mutable {
        // If the run itself fails, the key is still zeroed, the dialog is closed with one error,
        // and a failed outcome from JudgeBackup is shown.
        std::fill(key->begin(), key->end(), '\0');
        const BackupOutcome failed = JudgeBackup(false, 0, 0, false, true, true);
        FinishProgress(0, kBackupStages, 1, shortTexts[failed.messageKey]);
        finished(failed);
      });
}

}  // namespace workspace
