// The update service's decisions, apart from its windows and its worker threads: the found
// entries and their texts, and the state that decides whether a check or a download may start
// and what a result shows.
//
// UpdateState belongs to the user-interface thread (workers only get copies and post results
// back); the functions are pure. Safe to test without a display or a network.
#ifndef OSTREVAN_UPDATE_UPDATE_MODEL_H_
#define OSTREVAN_UPDATE_UPDATE_MODEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan::update {

// One offered version, as the service keeps it (a copy of the update library's entry).
struct UpdateEntry {
  std::string version;
  std::string remotePath;
  std::string checksum;
  std::vector<std::string> descriptions;
  // How the installer's signature is found: given in the feed, or at an address (one is set).
  std::string signature;
  std::string signatureUrl;
};

// The list text passed from the check to the user-interface thread: a JSON array of objects
// with "version", "md5" (the checksum), "path_remote" and "descriptions", and the signature's
// "signature" or "signature_url" that the download needs.
std::string ListText(const std::vector<UpdateEntry>& entries);
// Reads ListText's text; nothing when it is not such an array (an unreadable list is a failed
// check). An empty array reads as an empty list.
std::optional<std::vector<UpdateEntry>> ParseListText(const std::string& text);

// The release notes: for each entry `versionWord` + ": " + version + "\r\n", each description +
// "\r\n", then "\r\n".
std::string NotesText(const std::vector<UpdateEntry>& entries, const std::string& versionWord);

// The download dialog's size line: "(" + downloadWord + " " + the size so far + ", " + totalWord
// + " " + the total size + ")", sizes worded by the base library; both clamped to [0, total].
std::string DownloadSizeLine(int64_t value, int64_t total, const std::string& downloadWord,
                             const std::string& totalWord);

// What a check result shows.
enum class CheckOutcome {
  kNothing,        // an automatic check that found nothing or failed; or the sheet tip is busy
  kShowList,       // the update list dialog, with the entries' notes
  kFoundTip,       // the sheet tip "new version found", which opens the list when clicked
  kUpToDateAlert,  // "is latest version" message box
  kFailedAlert,    // "update failed, check network" message box
};

// The service's state on the user-interface thread.
class UpdateState {
 public:
  // A check request: true when a check is to start now. Not while one runs, and not while the
  // found entries wait in the list (the caller shows the list instead: HoldsFound()).
  bool BeginCheck();
  bool HoldsFound() const { return found_.has_value(); }
  const std::vector<UpdateEntry>* Found() const { return found_ ? &*found_ : nullptr; }

  // The check has ended; `answered` is false for a failed check, `listText` empty when the
  // product is current. The check no longer runs, whatever the result (an unreadable list
  // counts as a failed check).
  CheckOutcome EndCheck(bool answered, const std::string& listText, bool showAll,
                        bool sheetTipVisible);

  // "update-now": the entry to download and the cancel flag the worker reads, or nothing while
  // a download runs or nothing was found. Each download has a fresh flag, so a cancelled one
  // never cancels the next.
  struct Download {
    UpdateEntry entry;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  std::optional<Download> BeginDownload();
  bool Downloading() const { return cancelled_ != nullptr; }
  // The user closed the download dialog: a download still running is cancelled.
  void CancelDownload();
  // The download has ended, however: the found entries are released and a new request checks
  // again (after a failure that is how the user tries again).
  void EndDownload();

 private:
  bool checkRunning_ = false;
  std::optional<std::vector<UpdateEntry>> found_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace ostrevan::update

#endif  // OSTREVAN_UPDATE_UPDATE_MODEL_H_
