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

}  // namespace workspace
