// What the workspace tells a person about a phone and about a backup run: from adb's state, the
// three probe answers and the backup's final answer to the catalogue keys of the texts to show.
// Pure; safe from any thread.
#ifndef WORKSPACE_ADVICE_H_
#define WORKSPACE_ADVICE_H_

#include <string>
#include <string_view>
#include <vector>

namespace workspace {

// A probe's answer.
enum class ProbeAnswer {
  kUnknown = 1,  // not asked yet, or not answered (the phone went away)
  kYes,
  kNo,
};

struct PhoneFacts {
  std::string state;  // adb's word for the phone: "device", "unauthorized", "offline", ...
  ProbeAnswer whatsApp = ProbeAnswer::kUnknown;
  ProbeAnswer playServices = ProbeAnswer::kUnknown;
  ProbeAnswer encryptedBackup = ProbeAnswer::kUnknown;
};

// The catalogue keys of what to do, most pressing first; empty when the phone is ready to be
// backed up. A phone adb cannot use yet gets only the step that makes it usable.
std::vector<std::string> PhoneAdvice(const PhoneFacts& facts);

// True when the phone answered every probe with yes.
bool PhoneReady(const PhoneFacts& facts);

// The outcome of a backup run, from its final status reply.
struct BackupOutcome {
  bool succeeded = false;
  std::string messageKey;  // what happened
  std::string nextKey;     // what to do next; empty when nothing
};

// Every messageKey JudgeBackup gives.
inline constexpr const char* kBackupOutcomeKeys[] = {
    "backup-done",      "backup-cancelled",       "backup-phone-gone", "backup-no-backup",
    "backup-wrong-key", "backup-pull-incomplete", "backup-unreadable", "backup-failed",
};

// `status` and `errorCode` of the backup command's status reply; `answered` false when none
// came; `stopRequested` when the person cancelled; `phoneStillThere` whether adb still lists
// the phone as usable after the run; `databasePulled` whether the encrypted message database
// is in the run's folder. The backend answers a failed decryption both for a key that does not
// fit and for a database it could not pull whole (it removes what such a pull wrote), so only
// the file tells the two apart.
BackupOutcome JudgeBackup(bool answered, int status, int errorCode, bool stopRequested,
                          bool phoneStillThere, bool databasePulled);

}  // namespace workspace

#endif  // WORKSPACE_ADVICE_H_
