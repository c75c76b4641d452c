// Where the workspace's export puts a report in a backup folder (the rest of the export is the
// report library's, see report_access.h). Pure; safe from any thread.
#ifndef WORKSPACE_REPORT_FEED_H_
#define WORKSPACE_REPORT_FEED_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace workspace {

// Where the workspace writes a report in `backupDir` (absolute, normalised): "report/" (HTML) or
// "report.json" for the whole backup, "report-chat-<id>/" or "report-chat-<id>.json" for the
// chat with row id `chatId` alone, so that one chat's report never replaces the whole one.
std::filesystem::path ReportPlace(const std::filesystem::path& backupDir, bool html,
                                  std::optional<int64_t> chatId);

}  // namespace workspace

#endif  // WORKSPACE_REPORT_FEED_H_
