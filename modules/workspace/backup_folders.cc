/*
 * Names and locates backup folders, decides whether a listed one may be removed, and formats
 * sizes. Only CheckRemovableBackup reads the file system, and it writes nothing.
 */
#include "backup_folders.h"

#include <cstdio>
#include <system_error>

namespace workspace {

namespace fs = std::filesystem;

fs::path DatabaseFolder(const fs::path& backupDir, std::string_view deviceId) {
  return backupDir / fs::path(std::string(deviceId)) / ostrevan::backup_layout::kDatabaseFolder;
}

std::string NewBackupFolderName(std::string_view serial, std::string_view localTime) {
  // Keeps the time's digits and puts '-' at the first space after exactly eight digits, so
  // yyyy-mm-dd hh:mm:ss becomes yyyymmdd-hhmmss.
  std::string stamp;
  for (char c : localTime) {
    if (c >= '0' && c <= '9')
      stamp.push_back(c);
    else if (c == ' ' && stamp.size() == 8)
      stamp.push_back('-');
  }
  std::string name;
  for (char c : serial) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name.push_back(plain ? c : '_');
  }
  // An empty serial, or "." or "..", which pass the character filter unchanged, is named "phone"
  // instead.
  if (name.empty() || name == "." || name == "..")
    name = "phone";
  return name + "_" + stamp;
}

RemoveVerdict CheckRemovableBackup(const fs::path& top, const fs::path& folder) {
  std::error_code error;
  // A link would make the removal reach wherever it points.
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error || !fs::is_directory(status))
    return RemoveVerdict::kNotAFolder;
  // Both paths are resolved, so links in either one do not change the direct-child test; a missing
  // top gives kNotBelowTop.
  const fs::path realTop = fs::canonical(top, error);
  if (error)
    return RemoveVerdict::kNotBelowTop;
  const fs::path realFolder = fs::canonical(folder, error);
  if (error || realFolder.parent_path() != realTop || realFolder == realTop)
    return RemoveVerdict::kNotBelowTop;
  if (!fs::is_regular_file(fs::symlink_status(realFolder / kDescriptionFile, error)))
    return RemoveVerdict::kNoDescription;
  return RemoveVerdict::kAllowed;
}

std::string SizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes < 1024)
    return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Divides by 1024 until the value is under 1024 or the unit is TB: 1536 bytes give 1.5 KB, and
  // larger sizes stay in TB.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace workspace
