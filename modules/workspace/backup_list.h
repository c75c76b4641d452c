// The stored backups as the backend's catalogue (the backup-list command) lists them, in the
// order the backups page shows them. Pure; safe from any thread.
#ifndef WORKSPACE_BACKUP_LIST_H_
#define WORKSPACE_BACKUP_LIST_H_

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

namespace workspace {

// A stored backup as the catalogue lists it.
struct BackupEntry {
  std::string dir;    // the backup's folder, as the catalogue names it
  std::string phone;  // the phone's display name, else its model, else empty
  std::string date;   // "YYYY-MM-DD hh:mm:ss" as the backend writes it
  uint64_t sizeBytes = 0;
};

// The entries of the catalogue's result array, newest first (the catalogue lists in the file
// system's order); items without a folder, and a result that is no array, give nothing.
std::vector<BackupEntry> ReadBackupList(const rapidjson::Value& result);

}  // namespace workspace

#endif  // WORKSPACE_BACKUP_LIST_H_
