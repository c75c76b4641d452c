// Decrypting the contacts database that a backup pulls beside the message database
// ("wa.db.crypt15" into "wa.db"), with the same decrypter and key the backup itself used. Front
// ends call it right after a successful backup, while the key is still at hand: the key is never
// kept, so this is the only moment it can happen. Used by ostrevan-cli and the desktop workspace
// (library target ostrevan_report).
#ifndef OSTREVAN_CLI_COMPANION_DECRYPT_H_
#define OSTREVAN_CLI_COMPANION_DECRYPT_H_

#include <string>

namespace ostrevan::cli {

// The companion's names inside the backup's Databases folder.
inline constexpr char kContactsCompanionEncrypted[] = "wa.db.crypt15";
inline constexpr char kContactsCompanionDecrypted[] = "wa.db";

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

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_COMPANION_DECRYPT_H_
