// One backup run as the workspace follows it: the backup command's answers in, the progress to
// show and, at the end, what happened, what the progress dialog ends with and whether the run's
// folder is removed. Display-free; one thread at a time (the run's worker).
#ifndef WORKSPACE_BACKUP_RUN_H_
#define WORKSPACE_BACKUP_RUN_H_

#include <rapidjson/document.h>

#include <cstdint>

#include "advice.h"
#include "ostrevan/backup_layout.h"

namespace workspace {

// The backup command's stages (pull, decrypt, media, description), as the progress counts them.
inline constexpr int kBackupStages = ostrevan::backup_layout::kBackupStages;

// What the end of a run comes to.
struct BackupRunEnd {
  BackupOutcome outcome;
  int64_t progressDone = 0;    // the progress dialog's last count (of kBackupStages)
  int64_t progressErrors = 0;  // 0 when the run succeeded, else 1
  // The folder made for the run goes: a failed run that wrote no description file left no
  // backup in it.
  bool removeFolder = false;
};

class BackupRun {
 public:
  // Takes one answer of the backup command. Returns the stage to show (1..kBackupStages) for a
  // stage answer within the count, else 0 (the final answer, a stage beyond the count, another
  // shape).
  int Take(const rapidjson::Value& answer);

  // The end, from what was taken and what the worker found afterwards: `stopRequested` when the
  // person cancelled, `phoneStillThere` whether adb still lists the phone as usable,
  // `databasePulled` whether the encrypted message database is in the run's folder,
  // `descriptionWritten` whether the description file is.
  BackupRunEnd Finish(bool stopRequested, bool phoneStillThere, bool databasePulled,
                      bool descriptionWritten) const;

 private:
  bool answered_ = false;
  int status_ = 0;
  int errorCode_ = 0;
  int stage_ = 0;  // the last stage answered
};

}  // namespace workspace

#endif  // WORKSPACE_BACKUP_RUN_H_
