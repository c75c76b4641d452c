// Backup folders as the workspace makes, lists and removes them. Pure path rules, apart from
// CheckRemovableBackup, which looks at the file system without changing it. Safe from any
// thread.
#ifndef WORKSPACE_BACKUP_FOLDERS_H_
#define WORKSPACE_BACKUP_FOLDERS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ostrevan/backup_layout.h"

namespace workspace {

// The name of the description file that makes a folder a backup.
inline constexpr const char* kDescriptionFile = ostrevan::backup_layout::kDescriptionFile;

// Where a backup keeps the databases of phone `deviceId`: "<backup>/<deviceId>/Databases", with
// the encrypted message database as pulled and the decrypted one beside it.
std::filesystem::path DatabaseFolder(const std::filesystem::path& backupDir,
                                     std::string_view deviceId);
inline constexpr const char* kEncryptedDatabaseFile =
    ostrevan::backup_layout::kEncryptedDatabaseFile;
inline constexpr const char* kDecryptedDatabaseFile =
    ostrevan::backup_layout::kDecryptedDatabaseFile;

// A folder name for a new backup of phone `serial` made at `localTime` ("2026-12-14 05:02:11"):
// "<serial>_<yyyymmdd-hhmmss>", every character other than A-Z a-z 0-9 - _ . replaced by '_'
// (serials of phones over the network hold ':'), never "." or "..".
std::string NewBackupFolderName(std::string_view serial, std::string_view localTime);

// Why a folder may not be removed.
enum class RemoveVerdict {
  kAllowed = 1,
  kNotBelowTop,    // not a direct subfolder of the backups folder (after resolving links)
  kNotAFolder,     // missing, a file, or a symbolic link
  kNoDescription,  // holds no description file: not a backup
};

// Whether `folder` (a backup the catalogue listed) may be removed as a whole: it must be a real
// folder, not a link, directly below `top` once both are resolved, and hold kDescriptionFile.
// Never removes anything itself.
RemoveVerdict CheckRemovableBackup(const std::filesystem::path& top,
                                   const std::filesystem::path& folder);

// A size for people: "0 B", "512 B", "1.5 KB", "12.3 MB", "2.0 GB" (powers of 1024).
std::string SizeText(uint64_t bytes);

}  // namespace workspace

#endif  // WORKSPACE_BACKUP_FOLDERS_H_
