#include "report_feed.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "backup_folders.h"

namespace workspace {

bool ReadDescriptionWithoutKey(const std::filesystem::path& backupDir,
                               rapidjson::Document* description, std::string* deviceId) {
  std::ifstream in(backupDir / kDescriptionFile, std::ios::binary);
  if (!in)
    return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  description->Parse(text.c_str());
  std::fill(text.begin(), text.end(), '\0');
  if (description->HasParseError() || !description->IsObject())
    return false;
  description->RemoveMember("key");
  const auto found = description->FindMember("deviceId");
  if (found == description->MemberEnd() || !found->value.IsString())
    return false;
  *deviceId = found->value.GetString();
  return true;
}

std::filesystem::path ReportPlace(const std::filesystem::path& backupDir, bool html,
                                  std::optional<int64_t> chatId) {
  const std::string name =
      chatId.has_value() ? "report-chat-" + std::to_string(*chatId) : std::string("report");
  return backupDir / (html ? name : name + ".json");
}

}  // namespace workspace
