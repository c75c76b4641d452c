// A backup folder as the front ends read it: its description (Device.json without the key),
// which names the device folder that holds the databases. Safe from any thread.
#ifndef REPORT_BACKUP_H_
#define REPORT_BACKUP_H_

#include <string>

#include <rapidjson/document.h>

namespace ostrevan::report {

// A backup's description: its members without the stored key, and its device folder's name.
struct BackupDescription {
  rapidjson::Document device;
  std::string deviceId;  // one folder name inside the backup folder
};

// Reads `backupDir` + "Device.json" (`backupDir` absolute, ending with '/'). False when the file
// is missing, does not parse as a JSON object, or has no "deviceId" that names one folder (not
// empty, not "." or "..", no separator): the database is looked for below backupDir + deviceId,
// and a description from elsewhere must not point outside the backup.
bool ReadBackupDescription(const std::string& backupDir, BackupDescription* description);

// The message database of a backup, relative to its folder: "<deviceId>/Databases/msgstore.db",
// where the backend's scan command looks for it.
std::string BackupDatabaseRelativePath(const std::string& deviceId);

// The encrypted message database as the backup pulled it, relative to the backup's folder:
// "<deviceId>/Databases/msgstore.db.crypt15" (kept beside the decrypted one).
std::string BackupEncryptedDatabaseRelativePath(const std::string& deviceId);

}  // namespace ostrevan::report

#endif  // REPORT_BACKUP_H_
