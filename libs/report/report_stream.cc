/*
 * Parses each payload it is given and drives the ReportWriter: status replies are only recorded,
 * while stage envelopes, told apart by "type" and "stage", feed the writer in order: media map,
 * then each chat once its end arrives. A chat's envelope and its messages are held until the
 * chat-end envelope, and when OnlyChat has named a jid the media map is also held, so it can be
 * cut down before the matching chat. The first error stops all later envelopes, and Complete
 * reports success only after a successful status, the media count, a successful final stage and no
 * error.
 */
#include "report/report_stream.h"

#include <utility>

#include "ostrevan/fernhook_protocol.h"
#include "report.h"

namespace ostrevan::report {
namespace {

constexpr int kStageCount = 1;
// The media map and a chat share stage 2; Take tells them apart by type.
constexpr int kStageMediaMap = 2;
constexpr int kStageChat = 2;
constexpr int kStageMessages = 3;
constexpr int kStageChatEnd = 4;
constexpr int kStageFinal = 0;

// Passes -1 as IntMember's fallback, a value that is none of the stage numbers above.
int IntOf(const rapidjson::Value& object, const char* name) {
  return static_cast<int>(IntMember(object, name, -1));
}

const rapidjson::Value* ResultOf(const rapidjson::Value& answer) {
  const auto found = answer.FindMember("result");
  return found == answer.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

ReportStream::ReportStream(ReportWriter* writer, Progress progress)
    : writer_(writer), progress_(std::move(progress)) {}

ReportStream::~ReportStream() = default;

void ReportStream::OnlyChat(std::string jid) {
  onlyJid_ = std::move(jid);
}

bool ReportStream::Complete() const {
  return replyStatus_ == fernhook::kStatusSuccess && databaseRead_ && streamComplete_ &&
         !chatMissing_ && error_.empty();
}

// Keeps the first error, including one the writer already put into error_ through its pointer.
void ReportStream::Check(bool ok) {
  if (!ok && error_.empty()) {
    error_ = "writing the report failed";
  }
}

void ReportStream::Take(std::string_view payload) {
  auto answer = std::make_unique<rapidjson::Document>();
  answer->Parse<rapidjson::kParseIterativeFlag>(payload.data(), payload.size());
  if (answer->HasParseError() || !answer->IsObject()) {
    return;
  }
  // A status reply has "error_code"; a stage envelope has "result".
  if (answer->HasMember("error_code")) {
    // A later status reply overwrites an earlier one.
    replyStatus_ = IntOf(*answer, "status");
    replyErrorCode_ = IntOf(*answer, "error_code");
    return;
  }
  // Once an error is set, stage envelopes are dropped, so Complete stays false.
  if (!error_.empty()) {
    return;
  }
  const int stage = IntOf(*answer, "stage");
  const int type = IntOf(*answer, "type");
  const rapidjson::Value* result = ResultOf(*answer);
  static const rapidjson::Value kEmptyObject(rapidjson::kObjectType);
  if (type == fernhook::kTypeMedia && stage == kStageCount) {
    databaseRead_ = true;
    if (progress_) {
      progress_("reading media items", 0, 0);
    }
  } else if (type == fernhook::kTypeMedia && stage == kStageMediaMap) {
    const rapidjson::Value& media =
        result != nullptr && result->IsObject() ? *result : kEmptyObject;
    // Held here and filtered in WriteChat to the items the named chat's messages use.
    if (onlyJid_) {
      media_ = std::make_unique<rapidjson::Document>();
      media_->CopyFrom(media, media_->GetAllocator());
    } else {
      mediaItems_ = media.MemberCount();
      Check(writer_->Media(media, &error_));
    }
  } else if (type == fernhook::kTypeChat && stage == kStageCount &&
             IntOf(*answer, "stage_total") > 0) {
    // Taken only from a count envelope whose "stage_total" is above zero.
    chatTotal_ = result != nullptr ? IntMember(*result, "count", 0) : 0;
  } else if (type == fernhook::kTypeChat && stage == kStageChat) {
    // A new chat replaces any held one and drops its messages; messages or an end with no held
    // chat fall through unused.
    chat_ = std::move(answer);
    messages_.reset();
  } else if (type == fernhook::kTypeChat && stage == kStageMessages && chat_ != nullptr) {
    messages_ = std::move(answer);
  } else if (type == fernhook::kTypeChat && stage == kStageChatEnd && chat_ != nullptr) {
    WriteChat();
    chat_.reset();
    messages_.reset();
    ++chatsRead_;
    if (progress_) {
      progress_("writing chats", chatsRead_, chatTotal_);
    }
  } else if (stage == kStageFinal && IntOf(*answer, "status") == fernhook::kStatusSuccess) {
    streamComplete_ = true;
    // Only decided here, at the successful final stage, when every chat has been seen.
    chatMissing_ = onlyJid_.has_value() && chatsWritten_ == 0;
  }
}

void ReportStream::WriteChat() {
  static const rapidjson::Value kEmptyArray(rapidjson::kArrayType);
  static const rapidjson::Value kEmptyObject(rapidjson::kObjectType);
  // A missing "result" becomes an empty object, and missing or non-array messages become an empty
  // array, so the writer always gets an object and an array.
  const rapidjson::Value* chat = ResultOf(*chat_);
  if (chat == nullptr) {
    chat = &kEmptyObject;
  }
  const rapidjson::Value* messages = messages_ != nullptr ? ResultOf(*messages_) : nullptr;
  if (messages == nullptr || !messages->IsArray()) {
    messages = &kEmptyArray;
  }
  if (onlyJid_) {
    if (TextMember(*chat, "jid") != *onlyJid_) {
      return;
    }
    // The writer still gets the media map before its chat, cut down to this chat's items.
    rapidjson::Document media(rapidjson::kObjectType);
    if (media_ != nullptr && media_->IsObject()) {
      for (const rapidjson::Value& message : messages->GetArray()) {
        const std::string item = TextMember(message, "media_item");
        const auto found = item.empty() ? media_->MemberEnd() : media_->FindMember(item.c_str());
        // The check skips duplicates: two messages naming item "a" add it once.
        if (found != media_->MemberEnd() && !media.HasMember(found->name)) {
          media.AddMember(rapidjson::Value(found->name, media.GetAllocator()),
                          rapidjson::Value(found->value, media.GetAllocator()),
                          media.GetAllocator());
        }
      }
    }
    mediaItems_ += media.MemberCount();
    Check(writer_->Media(media, &error_));
    if (!error_.empty()) {
      return;
    }
  }
  // Counts only chats that reached the writer, so a skipped jid adds nothing.
  messageCount_ += messages->Size();
  ++chatsWritten_;
  Check(writer_->Chat(*chat, *messages, &error_));
}

}  // namespace ostrevan::report
