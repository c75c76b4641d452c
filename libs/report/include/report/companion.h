// Decrypting the contacts database that a backup pulls beside the message database
// ("wa.db.crypt15" into "wa.db"), with the same decrypter and key the backup itself used. Front
// ends call it right after a successful backup, while the key is still at hand: the key is never
// kept, so this is the only moment it can happen. Used by ostrevan-cli and the desktop workspace.
#ifndef REPORT_COMPANION_H_
#define REPORT_COMPANION_H_

#include <string>

#include "ostrevan/backup_layout.h"

namespace ostrevan::report {

// The companion's names inside the backup's Databases folder.
inline constexpr const char* kContactsCompanionEncrypted = backup_layout::kEncryptedContactsFile;
inline constexpr const char* kContactsCompanionDecrypted = backup_layout::kDecryptedContactsFile;

// The backend's decrypter program, Helper/Varnel in the backend module's version folder.
// `backendModule`: the path of the loaded backend's library when the caller knows it (a host
// that loaded it lists it); the program beside it. Empty: the newest version folder of the
// backend below the product's plug-ins folder that holds the program. Empty when there is none.
std::string FindDecrypter(const std::string& backendModule);

enum class CompanionOutcome {
  kDecrypted = 1,  // "wa.db" is in place (an earlier one replaced)
  kMissing = 2,    // the backup pulled no "wa.db.crypt15": nothing to do
  kFailed = 3,     // the decrypter failed or could not run; an earlier "wa.db" is unchanged
};

struct CompanionResult {
  CompanionOutcome outcome = CompanionOutcome::kFailed;
  std::string why;  // for kFailed: a sentence for people, never holding the key
};

// Decrypts `databaseFolder` + "wa.db.crypt15" into `databaseFolder` + "wa.db" with the decrypter
// program `decrypter` (the backend's Helper/Varnel). The key reaches the decrypter through its
// standard input, never its arguments. The result is written beside its place under a unique
// name and renamed over "wa.db" only once complete, so a reader sees the old file or the new
// one. `databaseFolder` ends with a separator.
CompanionResult DecryptContactsCompanion(const std::string& decrypter,
                                         const std::string& databaseFolder, const std::string& key);

}  // namespace ostrevan::report

#endif  // REPORT_COMPANION_H_
