/*
 * Shows the stored backups in a list with open, remove and refresh buttons. Refresh asks the
 * catalogue on the pool and posts the entries to ShowBackups, which keeps them in backupRows_ so
 * that a selected row maps to its entry by index. A removal is confirmed through the host,
 * checked, carried out on an owned thread, reported through links_.removed and followed by a
 * refresh.
 */
#include "backups_panel.h"

#include <glog/logging.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <system_error>
#include <utility>

#include "background.h"
#include "backup_folders.h"
#include "bus.h"
#include "ostrevan/fernhook_protocol.h"

namespace workspace {

namespace fs = std::filesystem;

BackupsPanel::BackupsPanel(wxWindow* parent, const Kit& kit, Background* background, Links links)
    : wxPanel(parent), kit_(kit), background_(background), links_(std::move(links)) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(kit_.Heading(this, "backups-title"), 0, wxALL, kit_.Scaled(kMargin));
  // ShowBackups fills columns 1 to 3 by index, so this column order must match it.
  backups_ = kit_.List(this, "backups",
                       {{"column-phone", kColumnName},
                        {"column-date", kColumnDate},
                        {"column-size", kColumnSize},
                        {"column-folder", kColumnText}});
  column->Add(backups_, 1, wxEXPAND | wxLEFT | wxRIGHT, kit_.Scaled(kMargin));
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  openBackup_ = kit_.Button(this, "open-backup", "open-backup");
  removeBackup_ = kit_.Button(this, "remove-backup", "remove-backup");
  auto* refresh = kit_.Button(this, "refresh-backups", "refresh-backups");
  buttons->Add(openBackup_, 0, wxRIGHT, kit_.Scaled(kGap));
  buttons->Add(removeBackup_, 0, wxRIGHT, kit_.Scaled(kGap));
  buttons->Add(refresh, 0);
  column->Add(buttons, 0, wxALL, kit_.Scaled(kMargin));
  backupsStatus_ = kit_.Note(this, "backups-status", kColumnText * 2);
  column->Add(backupsStatus_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kit_.Scaled(kMargin));
  SetSizer(column);

  openBackup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenSelectedBackup(); });
  backups_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OpenSelectedBackup(); });
  removeBackup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelectedBackup(); });
  refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Refresh(); });
}

void BackupsPanel::Refresh() {
  const std::string top = FolderText(links_.top());
  // The top folder text is taken here, on the user-interface thread, and copied into the work.
  background_->Pooled("listing the backups in " + top, [this, top] {
    const SingleAnswer list =
        AskSingle(fernhook::kCommandDoQueryBackupList, JsonParams({{"backupTopDir", top}}));
    // Parsed on the pool; a missing answer has a null result and so lists nothing.
    background_->Post([this, entries = ReadBackupList(list.result)] { ShowBackups(entries); });
  });
}

void BackupsPanel::ShowBackups(const std::vector<BackupEntry>& entries) {
  // backupRows_ mirrors the list's rows one to one, which SelectedBackup relies on.
  backupRows_ = entries;
  backups_->DeleteAllItems();
  for (size_t i = 0; i < entries.size(); ++i) {
    const long row = backups_->InsertItem(static_cast<long>(i), Utf8(entries[i].phone));
    backups_->SetItem(row, 1, Utf8(entries[i].date));
    backups_->SetItem(row, 2, Utf8(SizeText(entries[i].sizeBytes)));
    backups_->SetItem(row, 3, Utf8(entries[i].dir));
  }
  backupsStatus_->SetLabel(entries.empty()
                               ? Fill("no-backups", {{"{folder}", Utf8(FolderText(links_.top()))}})
                               : wxString());
  const bool any = !entries.empty();
  // The first row starts selected so that open and remove work at once; with no rows both buttons
  // are disabled.
  if (any)
    backups_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  openBackup_->Enable(any);
  removeBackup_->Enable(any);
}

const BackupEntry* BackupsPanel::SelectedBackup() const {
  const long row = backups_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return row >= 0 && static_cast<size_t>(row) < backupRows_.size() ? &backupRows_[row] : nullptr;
}

void BackupsPanel::RemoveSelectedBackup() {
  const BackupEntry* entry = SelectedBackup();
  if (entry == nullptr)
    return;
  // Copied, because the entry points into backupRows_, which a refresh may replace before the
  // answer comes.
  const std::string dir = entry->dir;
  const fs::path top = links_.top();
  const wxString question =
      Fill("remove-question", {{"{phone}", Utf8(entry->phone)}, {"{date}", Utf8(entry->date)}});
  // The answer comes later, through the host; the window may have closed by then.
  Confirm(question.ToStdWstring(), kit_.Scaled(kAlertWidth),
          [open = background_->OpenCheck(), this, dir, top](bool yes) {
            // open() turns false once StopAndWait has run or the Background is gone, and the panel
            // is touched only while it is true.
            if (!yes || !open())
              return;
            // Checked at answer time, before anything is deleted: a link, a folder not directly
            // below top, or one without a description file is refused.
            const RemoveVerdict verdict = CheckRemovableBackup(top, fs::path(dir));
            if (verdict != RemoveVerdict::kAllowed) {
              backupsStatus_->SetLabel(Fill("remove-refused", {{"{folder}", Utf8(dir)}}));
              return;
            }
            background_->Own("removing the backup " + dir, [this, dir] {
              std::error_code error;
              // The error_code form reports failure instead of throwing; the page is told either
              // way and then refreshed.
              fs::remove_all(fs::path(dir), error);
              if (error)
                LOG(WARNING) << "The backup " << dir << " was not removed: " << error.message();
              background_->Post([this, dir, failed = bool(error)] {
                backupsStatus_->SetLabel(
                    Fill(failed ? "remove-failed" : "removed", {{"{folder}", Utf8(dir)}}));
                if (links_.removed)
                  links_.removed(dir);
                Refresh();
              });
            });
          });
}

void BackupsPanel::OpenSelectedBackup() {
  const BackupEntry* entry = SelectedBackup();
  if (entry == nullptr)
    return;
  // The title passed along is the phone and the date joined by two spaces.
  links_.open(entry->dir, entry->phone + "  " + entry->date);
}

}  // namespace workspace
