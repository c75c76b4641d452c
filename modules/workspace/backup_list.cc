/*
 * Reads each catalogue item into a BackupEntry through MemberText, so an item that is no object
 * gives empty texts, then orders the entries newest first; the fixed-width date text sorts by time
 * when compared as text.
 */
#include "backup_list.h"

#include <algorithm>

#include "answers.h"

namespace workspace {

std::vector<BackupEntry> ReadBackupList(const rapidjson::Value& result) {
  std::vector<BackupEntry> entries;
  if (!result.IsArray())
    return entries;
  for (const rapidjson::Value& item : result.GetArray()) {
    BackupEntry entry;
    entry.dir = MemberText(item, "backupDir");
    entry.phone = MemberText(item, "displayName");
    if (entry.phone.empty())
      entry.phone = MemberText(item, "productModel");
    entry.date = MemberText(item, "createDate");
    if (item.IsObject()) {
      // Only an unsigned 64-bit backupSize counts; a missing, negative or fractional one leaves 0.
      const auto size = item.FindMember("backupSize");
      if (size != item.MemberEnd() && size->value.IsUint64())
        entry.sizeBytes = size->value.GetUint64();
    }
    if (!entry.dir.empty())
      entries.push_back(std::move(entry));
  }
  // Stable, so that backups of the same second keep the catalogue's order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BackupEntry& a, const BackupEntry& b) { return a.date > b.date; });
  return entries;
}

}  // namespace workspace
