#include "answers.h"

namespace workspace {

std::string MemberText(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject())
    return std::string();
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsString()
             ? std::string(found->value.GetString(), found->value.GetStringLength())
             : std::string();
}

int MemberInt(const rapidjson::Value& object, const char* name, int fallback) {
  if (!object.IsObject())
    return fallback;
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsInt() ? found->value.GetInt() : fallback;
}

std::string FolderText(const std::filesystem::path& folder) {
  std::string text = folder.string();
  if (!text.empty() && text.back() != '/')
    text.push_back('/');
  return text;
}

}  // namespace workspace
