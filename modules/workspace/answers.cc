/*
 * Wrappers that give the workspace its own names for the marrow library's JSON member readers and
 * trailing-separator helper; each returns that helper's result unchanged.
 */
#include "answers.h"

#include "marrow/json_util.h"
#include "marrow/small_text.h"

namespace workspace {

std::string MemberText(const rapidjson::Value& object, const char* name) {
  return AssJsonUtil::MemberText(object, name);
}

int MemberInt(const rapidjson::Value& object, const char* name, int fallback) {
  return AssJsonUtil::MemberInt(object, name, fallback);
}

std::string FolderText(const std::filesystem::path& folder) {
  return BASWithTrailingSeparator(folder.string());
}

}  // namespace workspace
