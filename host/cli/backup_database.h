// What ostrevan-cli reads of a backup folder itself besides its description (report/backup.h):
// a read-only look at the message database's layout. The backend's chat export skips every part of
// a database it cannot read and still reports success; the look at the layout lets scan and export
// say what their report lacks and why, instead of showing an older database as an empty one.
#ifndef OSTREVAN_CLI_BACKUP_DATABASE_H_
#define OSTREVAN_CLI_BACKUP_DATABASE_H_

#include <string>
#include <vector>

#include "ostrevan/backup_layout.h"
#include "report/backup.h"

namespace ostrevan::cli {

using report::BackupDatabaseRelativePath;
using report::BackupDescription;
using report::BackupEncryptedDatabaseRelativePath;
using report::ReadBackupDescription;

// The backup's description file, directly in the backup folder.
inline constexpr const char* kDescriptionFileName = backup_layout::kDescriptionFile;

// How an error message about a backup folder without a usable description begins; the folder
// follows.
inline constexpr char kNoDescription[] =
    "no usable backup description (Device.json naming a deviceId) in ";

enum class DatabaseState {
  kReadable = 1,
  kDoesNotOpen,  // missing, or not readable by this user
  kUnreadable,   // opens, but is no SQLite database (or a damaged or still encrypted one)
};

struct DatabaseCheck {
  DatabaseState state = DatabaseState::kDoesNotOpen;
  // SQLite's own text when the state is not kReadable.
  std::string sqliteError;
  // When kReadable: what the backend's chat export leaves out of this database and why, one
  // sentence each for a person ("the column `chat.display_message_sort_id` is missing: ...",
  // "12 chats have no creation time and are not listed, nor are their messages"). Empty when
  // the export reads everything a report lists.
  std::vector<std::string> notices;
};

// Looks at the database file `path` read-only (it is never written, and its schema runs
// nothing): the tables and columns the backend's four export queries read, and how many chats
// the chat query's rules leave out for want of a creation time. Never fails otherwise: every
// outcome is in the result.
DatabaseCheck CheckMessageDatabase(const std::string& path);

// "could not be opened (unable to open database file)" or "is not a database SQLite can read
// (file is not a database)": what follows the database's name in an error message, when the
// state is not kReadable.
std::string DatabaseProblem(const DatabaseCheck& check);

// Prints every notice on standard error as a warning.
void PrintDatabaseNotices(const DatabaseCheck& check);

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_BACKUP_DATABASE_H_
