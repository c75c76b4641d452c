// What the workspace's export needs of a backup folder besides the report library (see
// report_access.h): its description without the key and where a report goes. Safe from any
// thread.
#ifndef WORKSPACE_REPORT_FEED_H_
#define WORKSPACE_REPORT_FEED_H_

#include <rapidjson/document.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace workspace {

// The description file of the backup in `backupDir` without its "key" member, for the report
// writers; false when it is missing or not a JSON object with a text "deviceId".
bool ReadDescriptionWithoutKey(const std::filesystem::path& backupDir,
                               rapidjson::Document* description, std::string* deviceId);

// Where the workspace writes a report in `backupDir` (absolute, normalised): "report/" (HTML) or
// "report.json" for the whole backup, "report-chat-<id>/" or "report-chat-<id>.json" for the
// chat with row id `chatId` alone, so that one chat's report never replaces the whole one.
std::filesystem::path ReportPlace(const std::filesystem::path& backupDir, bool html,
                                  std::optional<int64_t> chatId);

}  // namespace workspace

#endif  // WORKSPACE_REPORT_FEED_H_
