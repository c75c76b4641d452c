/*
 * Runs the update service's checks, downloads and installer hand-over, keeping the update
 * library's calls on pool workers and everything that touches windows or the UpdateState on the
 * user-interface thread. A check runs CheckOnWorker, which turns the library's linked list into
 * list text; Post brings that text back to OnCheckResult, which fills the list dialog and picks
 * what to show. StartDownload passes a copy of the first found entry and a cancel flag to
 * DownloadOnWorker, whose result reaches OnDownloadFinished. HandOver then either installs an
 * add-in and restarts the program, or asks other copies to end, runs the installer and closes this
 * program. Each posted closure holds only a weak reference to the service, so results that arrive
 * after destruction are dropped.
 */
#include "update/update_service.h"

#include <glog/logging.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "freshet/freshet.h"
#include "marrow/owned_text.h"
#include "marrow/process.h"
#include "marrow/task.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/host_tasks.h"
#include "ostrevan/manifest.h"
#include "ostrevan/product_identity.h"
#include "pane/dispatch_queue.h"
#include "shell/catalogue.h"
#include "shell/dialogs/dialog_service.h"
#include "update/update_dialogs.h"

namespace ostrevan::update {
namespace {

// The tasks' source tag in the object tracker.
constexpr char kTaskSource[] = "src/module/module_update";
// Unscaled sizes; each is passed through shell::ScaleOf with the dialog resources before it is
// used.
constexpr int kListWidth = 500;
constexpr int kListHeight = 360;
constexpr int kDownloadWidth = 540;
constexpr int kDownloadHeight = 150;
constexpr int kMessageBoxWidth = 440;
// How long, in milliseconds, the "new version found" notice stays up.
constexpr int kFoundTipMs = 5000;
// How long other copies of the program get to end before the installer starts.
constexpr int64_t kEndCopiesWaitMs = 2000;
// An add-in installer runs unattended; one that has not ended after this long is taken as
// failed (the program stays as it is).
constexpr int64_t kAddinInstallWaitMs = 30 * 60 * 1000;
// Download results passed to the user-interface thread.
constexpr int kDownloaded = 1;
// These status values are only compared with one another, between DownloadOnWorker and
// OnDownloadFinished.
constexpr int kCancelled = 5;
constexpr int kFailed = 6;

// Copies the library's linked list of entries, and each entry's linked description lines, into
// owned strings, keeping list order, so the list can be freed at once; a null field becomes an
// empty string.
std::vector<UpdateEntry> EntriesOf(const LUUpdateData* list) {
  const auto text = [](const char* value) { return value == nullptr ? std::string() : value; };
  std::vector<UpdateEntry> entries;
  for (const LUUpdateData* node = list; node != nullptr; node = node->next) {
    UpdateEntry entry{.version = text(node->version),
                      .remotePath = text(node->remotePath),
                      .checksum = text(node->checksum),
                      .descriptions = {},
                      .signature = text(node->signature),
                      .signatureUrl = text(node->signatureUrl)};
    for (const LUDescription* line = node->descriptions; line != nullptr; line = line->next) {
      entry.descriptions.push_back(text(line->text));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The check on a worker: the library's answer as the list text ("" when current).
bool CheckOnWorker(std::string* listText) {
  // The strings are held in locals so the c_str() pointers placed in the request stay valid
  // through LUCheckForUpdate.
  const std::string site = FindUrl("url:brand");
  const std::string brand = ProductBrand();
  const std::string product = ProductDisplayName();
  const std::string version = ProductVersion();
  const LUCheckRequest request{.brandSite = site.c_str(),
                               .brandName = brand.c_str(),
                               .productName = product.c_str(),
                               .version = version.c_str(),
                               .productType = ProductType(),
                               .reserved = 0};
  LUUpdateData* list = nullptr;
  const int32_t result = LUCheckForUpdate(&list, &request);
  // Only a found result fills listText; up to date leaves it empty, which EndCheck reads as
  // "current".
  if (result == LU_CHECK_FOUND) {
    *listText = ListText(EntriesOf(list));
  }
  // The list is freed whatever the result, after its contents were copied.
  LUFreeLUUpdateData(list);
  // A check counts as answered when it found updates or reported the product current; any other
  // library result is a failed check.
  return result == LU_CHECK_FOUND || result == LU_CHECK_UP_TO_DATE;
}

struct DownloadProgress {
  shell::ProgressRun* run;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// Called by the library during the download. The shared cancel flag is read on every call, so
// closing the dialog stops the transfer at the next progress report. Byte counts arrive as doubles
// and are truncated to int64_t for the progress run.
int32_t OnDownloadProgress(void* user, double totalBytes, double soFarBytes) {
  auto* progress = static_cast<DownloadProgress*>(user);
  if (progress->cancelled->load()) {
    return LU_PROGRESS_CANCEL;
  }
  progress->run->SetTotal(static_cast<int64_t>(totalBytes));
  progress->run->SetValue(static_cast<int64_t>(soFarBytes));
  return LU_PROGRESS_CONTINUE;
}

// The download on a worker: the kDownloaded/kCancelled/kFailed status and the installer's path.
int DownloadOnWorker(UpdateEntry entry, DownloadProgress progress, std::string* installer) {
  // An empty signature or signature address is passed as null, so the library can tell which of
  // the two the entry carries.
  const auto field = [](std::string& value) { return value.empty() ? nullptr : value.data(); };
  // The entry is a by-value copy owned by this call, so the char pointers taken from its strings
  // stay valid for the whole LUDownloadUpdate call.
  LUUpdateData data{};
  data.version = entry.version.data();
  data.remotePath = entry.remotePath.data();
  data.checksum = entry.checksum.data();
  data.signature = field(entry.signature);
  data.signatureUrl = field(entry.signatureUrl);
  const int32_t result = LUDownloadUpdate(&data, &OnDownloadProgress, &progress);
  // The library's localPath allocation is copied into `installer` and then released with
  // std::free, whether or not the download succeeded.
  if (data.localPath != nullptr) {
    *installer = data.localPath;
    std::free(data.localPath);
  }
  // A "done" result without a path is treated as failed, so kDownloaded always comes with an
  // installer path.
  if (result == LU_DOWNLOAD_DONE && !installer->empty()) {
    return kDownloaded;
  }
  return result == LU_DOWNLOAD_CANCELLED ? kCancelled : kFailed;
}

// Removes the installer and the private folder the library made for it.
void RemoveInstaller(const std::string& installer) {
  // The error_code overloads keep failures from throwing. Removing the parent folder succeeds only
  // once it is empty, so a folder still holding other files stays.
  std::error_code error;
  const std::filesystem::path file(installer);
  std::filesystem::remove(file, error);
  std::filesystem::remove(file.parent_path(), error);
}

// A check or download as a tracked task with an id of its own, released once it has ended.
void RunOnPool(std::function<void()> work) {
  // __LINE__ with kTaskSource tags the tracked task with its place in the source.
  RunTrackedWork(std::move(work), kTaskSource, __LINE__);
}

}  // namespace

// self_ holds a pointer to this service; workers only ever get weak copies of it through Weak(),
// and the destructor resets it so that later posts find nothing to lock.
UpdateService::UpdateService(shell::DialogService* dialogs, wxWindow* view,
                             std::function<void()> closeProgram)
    : dialogs_(dialogs),
      view_(view),
      closeProgram_(std::move(closeProgram)),
      self_(std::make_shared<UpdateService*>(this)) {
  const shell::DialogResources& resources = dialogs_->Resources();
  const wxBitmap* closeNormal = resources.findImage(shell::kCloseNormalImage);
  const wxBitmap* closePressed = resources.findImage(shell::kClosePressedImage);
  list_ = new UiUpdateListDialog(resources, closeNormal, closePressed);
  list_->Create(view, shell::ScaleOf(resources, kListWidth),
                shell::ScaleOf(resources, kListHeight));
  download_ = new UiUpdateDownloadDialog(resources, closeNormal, closePressed);
  download_->Create(view, shell::ScaleOf(resources, kDownloadWidth),
                    shell::ScaleOf(resources, kDownloadHeight));

  // An empty temporary folder is passed as null. The UTF-8 temporary lives until the end of the
  // full expression, so c_str() is valid for the call.
  const std::wstring folder = TemporaryProductFolder(true);
  LUSetDownloadFolder(folder.empty() ? nullptr : BASUtilityString::ToUtf8(folder).c_str());
}

UpdateService::~UpdateService() {
  // Cancelling first makes a running download's next progress callback stop it; the reset then
  // makes every result still queued skip its work.
  Shutdown();
  self_.reset();
}

void UpdateService::Shutdown() {
  state_.CancelDownload();
}

// Post is static so that workers never need the service itself. The weak pointer is locked on the
// main queue, the same thread that destroys the service, so a closure either sees a live service
// for its whole run or does nothing.
void UpdateService::Post(std::weak_ptr<UpdateService*> weak,
                         std::function<void(UpdateService&)> work) {
  DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                               new DispatchQueue::Closure([weak, work = std::move(work)] {
                                 if (const std::shared_ptr<UpdateService*> self = weak.lock();
                                     self != nullptr) {
                                   work(**self);
                                 }
                               }));
}

void UpdateService::CheckForUpdate(bool showAll, wxWindow* owner) {
  // Entries already found are shown again instead of starting a new check; they are released only
  // when a download ends.
  if (state_.HoldsFound()) {
    ShowUpdateList();
    return;
  }
  if (!state_.BeginCheck()) {
    return;
  }
  // Kept here, on the user-interface thread: window references must not travel to workers.
  checkOwner_ = owner;
  // The worker captures only the weak reference and the flag; the list text is copied into the
  // closure that goes back to the user-interface thread.
  RunOnPool([weak = Weak(), showAll] {
    std::string listText;
    const bool answered = CheckOnWorker(&listText);
    Post(weak, [answered, listText, showAll](UpdateService& service) {
      service.OnCheckResult(answered, listText, showAll, service.checkOwner_.get());
    });
  });
}

// EndCheck clears the running flag and, for a readable list, keeps the entries. The list dialog's
// notes are rebuilt whenever entries are held, even when the outcome shows nothing, so a later
// request finds the list ready.
void UpdateService::OnCheckResult(bool answered, const std::string& listText, bool showAll,
                                  wxWindow* owner) {
  const CheckOutcome outcome =
      state_.EndCheck(answered, listText, showAll, dialogs_->SheetTipVisible());
  if (state_.HoldsFound()) {
    list_->updateNowAction = [this] { StartDownload(); };
    list_->ClearNotes();
    list_->holdsFoundUpdate = true;
    list_->AppendNotes(NotesText(*state_.Found(), shell::Tr("version").utf8_string()));
  }
  const int boxWidth = shell::ScaleOf(dialogs_->Resources(), kMessageBoxWidth);
  switch (outcome) {
    case CheckOutcome::kNothing:
      break;
    case CheckOutcome::kShowList:
      ShowUpdateList();
      break;
    case CheckOutcome::kFoundTip: {
      // The notice names the first found entry's version, and clicking it opens the list.
      const std::string first = state_.Found()->front().version;
      dialogs_->ShowNotice(wxString::FromUTF8(shell::FillValue(
                               shell::Tr("new-version-found-%s").utf8_string(), first)),
                           kFoundTipMs, [this] { ShowUpdateList(); });
      break;
    }
    case CheckOutcome::kUpToDateAlert:
      dialogs_->RunMessageBox(
          owner,
          wxString::FromUTF8(
              shell::FillValue(shell::Tr("is-lastest-version-%s").utf8_string(), ProductVersion())),
          boxWidth, false);
      break;
    case CheckOutcome::kFailedAlert:
      dialogs_->RunMessageBox(owner, shell::Tr("update-failed-check-network"), boxWidth, false);
      break;
  }
}

void UpdateService::ShowUpdateList() {
  // The dialog is reset and its "update-now" action rebound every time it is shown.
  list_->ResetState();
  list_->updateNowAction = [this] { StartDownload(); };
  list_->Recentre();
  list_->ShowDialog(true);
}

void UpdateService::StartDownload() {
  // BeginDownload returns nothing while a download runs or when nothing was found, so repeated
  // clicks start one download at most.
  std::optional<UpdateState::Download> download = state_.BeginDownload();
  if (!download) {
    return;
  }
  download_->installerPath.clear();
  download_->sizeLineHidden = false;
  // A close that reports the download as unfinished sets the shared cancel flag through the state;
  // after MarkFinished a close no longer cancels anything.
  download_->closeAction = [this](bool finished) {
    if (!finished) {
      state_.CancelDownload();
    }
  };
  shell::UiProgressDialog::Start start;
  start.deviceId = "update";
  start.title = wxString::FromUTF8(ProductDisplayName());
  start.description = shell::Tr("downloading-update").utf8_string();
  download_->StartProgress(std::move(start));

  // The worker reports progress through a pointer into the download dialog's run and reads its own
  // copy of this download's cancel flag.
  DownloadProgress progress{.run = &download_->Run(), .cancelled = download->cancelled};
  RunOnPool([weak = Weak(), entry = download->entry, progress] {
    std::string installer;
    const int status = DownloadOnWorker(entry, progress, &installer);
    Post(weak, [status, installer](UpdateService& service) {
      service.OnDownloadFinished(status, installer);
    });
  });
}

void UpdateService::OnDownloadFinished(int status, const std::string& installer) {
  // Ending the download releases the found entries, whatever the status, so the next request
  // checks again.
  state_.EndDownload();
  list_->holdsFoundUpdate = false;
  // The dialog's close is no cancellation any more.
  download_->MarkFinished();
  if (status == kCancelled) {
    LOG(INFO) << "Update download cancelled";
    return;
  }
  if (status == kFailed) {
    // The library logged why; nothing of the download was kept.
    LOG(WARNING) << "Update download failed";
    Fail("download-failed-check-network");
    return;
  }
  download_->installerPath = installer;
  download_->EnterClosingState();
  HandOver(installer);
}

void UpdateService::Fail(const char* textKey) {
  download_->ShowFailure(shell::Tr(textKey));
  download_->EnableCancel(true);
}

void UpdateService::HandOver(const std::string& installer) {
  const std::string settingsFile = BASUtilityString::ToUtf8(HostSettingsFile());
  // When ProductType() returns 1 and a host settings file exists, the add-in route replaces the
  // copy-closing and installer hand-over below.
  if (ProductType() == 1 && !settingsFile.empty()) {
    InstallAddin(installer, settingsFile);
    return;
  }
  const std::string program =
      BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetProductBinDir())) + kHostProgramFile;
  const std::string self = BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetAppModule()));
  // Each copy is held from here on: the dialog below waits without a time limit, and the id of
  // a copy that ends meanwhile may be given to another process, which must not get the signal.
  auto copies = std::make_shared<std::vector<BASProcessHandle>>();
  // Copies are looked for only when this process is not the host program file; otherwise the list
  // stays empty and the installer runs at once.
  if (self != program) {
    *copies = BASProcess::FindCopiesOf(program);
  }
  if (copies->empty()) {
    RunInstaller(installer);
    return;
  }
  // Other copies would hold the files the installer replaces; they may be in the middle of a
  // backup, so they are asked to end only when the user agrees, and never forced.
  const bool agreed =
      dialogs_->RunMessageBox(download_, shell::Tr("update-close-copies"),
                              shell::ScaleOf(dialogs_->Resources(), kMessageBoxWidth), true);
  if (!agreed) {
    LOG(INFO) << "Update not installed: the user kept the other copies running";
    Fail("update-install-failed");
    return;
  }
  // Asking copies to end waits up to kEndCopiesWaitMs, so it runs on a worker. Any copy still
  // running afterwards fails the install rather than starting the installer while its files are
  // held.
  RunOnPool([weak = Weak(), copies, installer] {
    const std::vector<long> left = BASProcess::EndPolitely(*copies, kEndCopiesWaitMs);
    Post(weak, [left, installer](UpdateService& service) {
      if (!left.empty()) {
        LOG(WARNING) << "Update not installed: " << left.size()
                     << " other copies of the program did not end";
        service.Fail("update-install-failed");
        return;
      }
      service.RunInstaller(installer);
    });
  });
}

void UpdateService::RunInstaller(const std::string& installer) {
  std::error_code error;
  // The file is checked again, since time may have passed in the dialog since the download ended.
  if (!std::filesystem::is_regular_file(installer, error)) {
    LOG(ERROR) << "The downloaded installer " << installer << " is gone";
    Fail("download-failed-check-network");
    return;
  }
  LOG(INFO) << "Run program: " << installer;
  const BASStartResult started =
      BASProcess::StartAndWait({installer, "/TAG=" + ProductVersion()}, 0);
  if (!started.started) {
    LOG(ERROR) << "Cannot start the installer " << installer << ": " << started.error;
    Fail("download-failed-check-network");
    return;
  }
  // The installer has taken over; it replaces this program's files once it has closed.
  closeProgram_();
}

void UpdateService::InstallAddin(const std::string& installer, const std::string& settingsFile) {
  // The alias is the name of the folder that holds the settings file; for a settings file at
  // "a/Host1/settings.ini" it is "Host1".
  const std::string alias = std::filesystem::path(settingsFile).parent_path().filename().string();
  LOG(INFO) << "Run program: " << installer;
  // Waited for on a worker: the window stays responsive in its closing state meanwhile.
  RunOnPool([weak = Weak(), installer, alias] {
    const BASStartResult result =
        BASProcess::StartAndWait({installer, "/S", "/PRODUCT_ALIAS=" + alias}, kAddinInstallWaitMs);
    // Success needs a start, an exit within the wait, no terminating signal and exit code 0; a
    // timeout counts as failure.
    const bool succeeded =
        result.started && result.exited && result.termSignal == 0 && result.exitCode == 0;
    if (!succeeded) {
      LOG(ERROR) << "The add-in installer " << installer << " failed"
                 << (result.started ? "" : ": " + result.error)
                 << (result.exited ? " with exit code " + std::to_string(result.exitCode)
                                   : std::string(" to end in time"));
    }
    Post(weak, [succeeded, installer](UpdateService& service) {
      service.OnAddinInstalled(succeeded, installer);
    });
  });
}

void UpdateService::OnAddinInstalled(bool succeeded, const std::string& installer) {
  // The installer and its folder are removed before the result is looked at, so neither outcome
  // leaves them behind.
  RemoveInstaller(installer);
  if (!succeeded) {
    Fail("update-install-failed");
    return;
  }
  // The program is started again from the folder the installer reports; when none is found the
  // update counts as failed and this program stays open.
  const std::wstring folder = FindAddinTool(ProductDisplayNameW(), kHostProgramFile);
  if (folder.empty()) {
    LOG(ERROR) << "The add-in installer ended, but no version of the program is installed";
    Fail("update-install-failed");
    return;
  }
  std::vector<std::string> argv = {BASUtilityString::ToUtf8(folder) + "/Bin/" + kHostProgramFile};
  // A program started with a host settings file passes the same file on to the new one.
  if (StartedWithHostSettingsFile()) {
    argv.push_back(BASUtilityString::ToUtf8(HostSettingsFile()));
  }
  LOG(INFO) << "Run program: " << argv[0];
  std::string error;
  if (!BASProcess::Start(argv, &error)) {
    LOG(ERROR) << "Cannot start the updated program " << argv[0] << ": " << error;
    Fail("update-install-failed");
    return;
  }
  closeProgram_();
}

}  // namespace ostrevan::update
