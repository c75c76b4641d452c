#include "report_feed.h"

#include <fstream>
#include <iterator>

#include "backup_folders.h"
#include "ostrevan/fernhook_protocol.h"

namespace workspace {
namespace {

// For a writer that fails without saying why.
constexpr char kWriterFailed[] = "the report could not be written";

int IntOf(const rapidjson::Value& object, const char* name) {
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsInt() ? found->value.GetInt() : -1;
}

}  // namespace

void ReportFeed::Take(const rapidjson::Value& answer) {
  if (!answer.IsObject() || !error_.empty())
    return;
  const int stage = IntOf(answer, fernhook::kMemberStage);
  const int status = IntOf(answer, fernhook::kMemberStatus);
  const auto resultMember = answer.FindMember(fernhook::kMemberResult);
  if (resultMember == answer.MemberEnd()) {
    // The status reply that closes the command.
    succeeded_ = status == fernhook::kStatusSuccess &&
                 IntOf(answer, fernhook::kMemberErrorCode) == fernhook::kErrorNone;
    return;
  }
  const rapidjson::Value& result = resultMember->value;
  const int type = IntOf(answer, fernhook::kMemberType);
  if (stage == 0 && status == fernhook::kStatusSuccess) {
    finalEnvelope_ = true;
  } else if (type == fernhook::kTypeMedia && stage == 2) {
    if (!writer_->Media(result, &error_) && error_.empty())
      error_ = kWriterFailed;
  } else if (type == fernhook::kTypeChat && stage == 2) {
    chat_.CopyFrom(result, chat_.GetAllocator());
    messages_.SetArray();
    haveChat_ = true;
  } else if (type == fernhook::kTypeChat && stage == 3 && haveChat_) {
    messages_.CopyFrom(result, messages_.GetAllocator());
  } else if (type == fernhook::kTypeChat && stage == 4 && haveChat_) {
    if (writer_->Chat(chat_, messages_, &error_))
      ++chats_;
    else if (error_.empty())
      error_ = kWriterFailed;
    haveChat_ = false;
  }
}

bool ReportFeed::Complete() const {
  return error_.empty() && finalEnvelope_ && succeeded_;
}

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
