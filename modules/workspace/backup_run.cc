/*
 * Take keeps the command's answers as they arrive. Finish then turns what was kept, together with
 * the worker's later findings, into the outcome, the progress dialog's last counts and whether the
 * folder is removed.
 */
#include "backup_run.h"

#include "answers.h"
#include "ostrevan/fernhook_protocol.h"

namespace workspace {

int BackupRun::Take(const rapidjson::Value& answer) {
  const int stage = MemberInt(answer, fernhook::kMemberStage, -1);
  // A stage above zero is progress and zero is the final answer; a missing stage reads -1 and is
  // ignored.
  if (stage > 0) {
    stage_ = stage;
    return stage <= kBackupStages ? stage : 0;
  }
  if (stage == 0) {
    answered_ = true;
    status_ = MemberInt(answer, fernhook::kMemberStatus, 0);
    errorCode_ = MemberInt(answer, fernhook::kMemberErrorCode, -1);
  }
  return 0;
}

BackupRunEnd BackupRun::Finish(bool stopRequested, bool phoneStillThere, bool databasePulled,
                               bool descriptionWritten) const {
  BackupRunEnd end;
  end.outcome =
      JudgeBackup(answered_, status_, errorCode_, stopRequested, phoneStillThere, databasePulled);
  end.progressDone = end.outcome.succeeded ? kBackupStages : stage_;
  end.progressErrors = end.outcome.succeeded ? 0 : 1;
  end.removeFolder = !end.outcome.succeeded && !descriptionWritten;
  return end;
}

}  // namespace workspace
