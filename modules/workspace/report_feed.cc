/*
 * Builds a report's path from format and optional chat id: chat 42 as JSON gives
 * "report-chat-42.json".
 */
#include "report_feed.h"

namespace workspace {

std::filesystem::path ReportPlace(const std::filesystem::path& backupDir, bool html,
                                  std::optional<int64_t> chatId) {
  const std::string name =
      chatId.has_value() ? "report-chat-" + std::to_string(*chatId) : std::string("report");
  return backupDir / (html ? name : name + ".json");
}

}  // namespace workspace
