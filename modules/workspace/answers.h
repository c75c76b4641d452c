// The backend's answers as the workspace reads them: members of a parsed answer, the one result
// of a command that answers once, and folder texts as the backend expects them. Pure; safe from
// any thread.
#ifndef WORKSPACE_ANSWERS_H_
#define WORKSPACE_ANSWERS_H_

#include <rapidjson/document.h>

#include <filesystem>
#include <string>

namespace workspace {

// The text member `name` of `object`; empty when `object` is no object or the member is missing
// or not a text.
std::string MemberText(const rapidjson::Value& object, const char* name);
// The integer member `name` of `object`; `fallback` when it is missing or not an int.
int MemberInt(const rapidjson::Value& object, const char* name, int fallback);

// The final answer of a command that answers once: its status and a copy of its "result".
struct SingleAnswer {
  int status = 0;
  rapidjson::Document result;  // null when the answer had none (or none came)
};

// `folder` as text ending in '/', as the backend's folder parameters are written; empty stays
// empty.
std::string FolderText(const std::filesystem::path& folder);

}  // namespace workspace

#endif  // WORKSPACE_ANSWERS_H_
