/*
 * Maps adb's state and the probe answers to advice keys, and a backup's final reply plus the
 * worker's findings to outcome keys. In each function the first matching case wins, so the order
 * of the checks is the priority.
 */
#include "advice.h"

#include "ostrevan/backup_layout.h"
#include "ostrevan/fernhook_protocol.h"

namespace workspace {

std::vector<std::string> PhoneAdvice(const PhoneFacts& facts) {
  // adb's state comes before every probe: a phone not in state device gets just the one step for
  // its state.
  if (facts.state == ostrevan::backup_layout::kAdbStateUnauthorized)
    return {"advice-accept-computer"};
  if (facts.state == "no permissions")
    return {"advice-no-permissions"};
  if (facts.state != ostrevan::backup_layout::kAdbStateDevice)
    return {"advice-usb-debugging"};
  std::vector<std::string> advice;
  // A missing WhatsApp returns alone and hides the other advice. kUnknown answers add nothing, so
  // they can give an empty list while PhoneReady is false.
  if (facts.whatsApp == ProbeAnswer::kNo)
    return {"advice-install-whatsapp"};
  if (facts.playServices == ProbeAnswer::kNo)
    advice.push_back("advice-play-services");
  if (facts.encryptedBackup == ProbeAnswer::kNo)
    advice.push_back("advice-make-backup");
  return advice;
}

bool PhoneReady(const PhoneFacts& facts) {
  return facts.state == ostrevan::backup_layout::kAdbStateDevice &&
         facts.whatsApp == ProbeAnswer::kYes && facts.playServices == ProbeAnswer::kYes &&
         facts.encryptedBackup == ProbeAnswer::kYes;
}

BackupOutcome JudgeBackup(bool answered, int status, int errorCode, bool stopRequested,
                          bool phoneStillThere, bool databasePulled) {
  // A success status counts only when a reply came, and it wins over a cancel or a vanished phone.
  if (answered && status == fernhook::kStatusSuccess)
    return {true, "backup-done", "backup-done-next"};
  if (stopRequested)
    return {false, "backup-cancelled", "backup-cancelled-next"};
  if (!phoneStillThere)
    return {false, "backup-phone-gone", "backup-phone-gone-next"};
  // Without a reply the error code is not read, and kErrorGeneral picks the branch.
  switch (answered ? errorCode : fernhook::kErrorGeneral) {
    case fernhook::kErrorPullDatabase:
      return {false, "backup-no-backup", "advice-make-backup"};
    case fernhook::kErrorDecrypt:
      if (!databasePulled)
        return {false, "backup-pull-incomplete", "backup-pull-incomplete-next"};
      return {false, "backup-wrong-key", "backup-wrong-key-next"};
    case fernhook::kErrorReadDatabase:
      return {false, "backup-unreadable", "backup-unreadable-next"};
    default:
      return {false, "backup-failed", "backup-failed-next"};
  }
}

}  // namespace workspace
