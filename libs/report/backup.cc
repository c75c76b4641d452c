/*
 * Reads a backup's Device.json into a BackupDescription, keeping every member but the key and
 * accepting only a deviceId that names one folder. It also builds the relative paths of the
 * device's databases from that id.
 */
#include "report/backup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "ostrevan/backup_layout.h"
#include "report.h"

namespace ostrevan::report {

bool ReadBackupDescription(const std::string& backupDir, BackupDescription* description) {
  std::ifstream in(std::filesystem::path(backupDir) / backup_layout::kDescriptionFile,
                   std::ios::binary);
  if (!in) {
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rapidjson::Document parsed;
  // The iterative parse keeps deeply nested input from exhausting the stack.
  parsed.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  // The text holds the key: wiped before its memory is given back.
  std::fill(text.begin(), text.end(), '\0');
  if (parsed.HasParseError() || !parsed.IsObject()) {
    return false;
  }
  const std::string deviceId = TextMember(parsed, backup_layout::kMemberDeviceId);
  // The string_view has length 3, so the NUL is among the characters searched for.
  if (deviceId.empty() || deviceId == "." || deviceId == ".." ||
      deviceId.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return false;
  }
  description->deviceId = deviceId;
  rapidjson::Document& device = description->device;
  // SetObject discards whatever device held before.
  device.SetObject();
  for (auto& member : parsed.GetObject()) {
    if (member.name == backup_layout::kMemberKey) {
      continue;
    }
    // Names and values are deep-copied with device's allocator, so they stay valid after parsed is
    // destroyed.
    device.AddMember(rapidjson::Value(member.name, device.GetAllocator()),
                     rapidjson::Value(member.value, device.GetAllocator()), device.GetAllocator());
  }
  return true;
}

std::string BackupDatabaseRelativePath(const std::string& deviceId) {
  return deviceId + "/" + backup_layout::kDatabaseFolder + "/" +
         backup_layout::kDecryptedDatabaseFile;
}

std::string BackupEncryptedDatabaseRelativePath(const std::string& deviceId) {
  return deviceId + "/" + backup_layout::kDatabaseFolder + "/" +
         backup_layout::kEncryptedDatabaseFile;
}

}  // namespace ostrevan::report
