/*
 * Builds the chats of one backup from the scan command's answer stream, ignoring any answer whose
 * status is not the stage status. Add dispatches on the answer's type and stage: media answers
 * fill a map from item key to a copied JSON object, a chat header appends a Chat and makes it
 * pending, message batches are appended to the pending chat, and an end stage clears it. Names
 * fall back from the contact book to the name a sender gave themselves to the bare number. Search
 * and FirstOnOrAfter only read the collected chats.
 */
#include "chat_model.h"

#include <algorithm>
#include <cctype>

#include "ostrevan/fernhook_protocol.h"
#include "report_access.h"

namespace workspace {
namespace {

// Empty string for a non-object, a missing member or a member that is not a string, so callers can
// chain fallbacks on empty.
std::string Text(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject())
    return std::string();
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd() || !found->value.IsString())
    return std::string();
  return std::string(found->value.GetString(), found->value.GetStringLength());
}

// Zero for a non-object, a missing member or a value that does not fit int64; a stage of 0
// therefore also stands for "no stage".
int64_t Integer(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject())
    return 0;
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsInt64() ? found->value.GetInt64() : 0;
}

// Compares byte by byte after tolower, so only ASCII letters match across case; multibyte UTF-8
// letters must match exactly.
bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                     }) != haystack.end();
}

// The number of a jid ("4915112345678@s.whatsapp.net" -> "4915112345678").
std::string JidUser(const std::string& jid) {
  // Without an '@', find returns npos and the whole jid is kept.
  return jid.substr(0, jid.find('@'));
}

}  // namespace

MediaKind KindOf(std::string_view mimeType, std::string_view format) {
  // The MIME type's prefix decides first; the format is only consulted when no prefix matches.
  if (mimeType.starts_with("image/"))
    return MediaKind::kImage;
  if (mimeType.starts_with("audio/"))
    return MediaKind::kAudio;
  if (mimeType.starts_with("video/"))
    return MediaKind::kVideo;
  // The format is lowercased before the comparisons, so "JPG" or "Mp4" match too.
  std::string lower(format);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "jpg" || lower == "jpeg" || lower == "png" || lower == "webp" || lower == "gif")
    return MediaKind::kImage;
  if (lower == "mp3" || lower == "opus" || lower == "ogg" || lower == "m4a" || lower == "aac")
    return MediaKind::kAudio;
  if (lower == "mp4" || lower == "3gp" || lower == "mkv" || lower == "webm")
    return MediaKind::kVideo;
  return MediaKind::kOther;
}

void ChatModel::Add(const rapidjson::Value& answer) {
  if (!answer.IsObject() || Integer(answer, fernhook::kMemberStatus) != fernhook::kStatusStage)
    return;
  const auto resultMember = answer.FindMember(fernhook::kMemberResult);
  if (resultMember == answer.MemberEnd())
    return;
  const rapidjson::Value& result = resultMember->value;
  const int64_t stage = Integer(answer, fernhook::kMemberStage);
  const int64_t type = Integer(answer, fernhook::kMemberType);
  // The media map must be filled before the messages that refer to it arrive, because lookups
  // happen when each message is added.
  if (type == fernhook::kTypeMedia && stage == 2 && result.IsObject()) {
    for (const auto& item : result.GetObject()) {
      rapidjson::Document copy;
      // Copied into a Document of its own, because the answer's storage does not outlive this
      // call.
      copy.CopyFrom(item.value, copy.GetAllocator());
      media_[std::string(item.name.GetString(), item.name.GetStringLength())] = std::move(copy);
    }
  } else if (type == fernhook::kTypeChat && stage == 2 && result.IsObject()) {
    Chat chat;
    chat.id = Integer(result, "id");
    chat.jid = Text(result, "jid");
    chat.name = Text(result, "name");
    if (chat.name.empty())
      chat.name = ContactName(chat.jid);
    if (chat.name.empty())
      chat.name = JidUser(chat.jid);
    chats_.push_back(std::move(chat));
    // Set right after push_back, so it always names the newest chat even when the vector has
    // reallocated.
    pending_ = &chats_.back();
  } else if (type == fernhook::kTypeChat && stage == 3 && result.IsArray() && pending_) {
    for (const rapidjson::Value& entry : result.GetArray()) {
      Message message;
      message.fromMe = Integer(entry, "is_from_me") != 0;
      const std::string jid = Text(entry, "member_jid");
      // The contact book is asked only when there is a jid; the push name and then the number are
      // the fallbacks.
      message.sender = jid.empty() ? std::string() : ContactName(jid);
      if (message.sender.empty())
        message.sender = Text(entry, "member_push_name");
      if (message.sender.empty())
        message.sender = JidUser(jid);
      message.date = Text(entry, "date");
      message.text = Text(entry, "text");
      const auto item = media_.find(Text(entry, "media_item"));
      if (item != media_.end()) {
        message.media = KindOf(Text(item->second, "mine_type"), Text(item->second, "format"));
        message.mediaRelativePath = Text(item->second, "relativePath");
        // Backslashes in the backend's relative path are turned into '/'.
        std::replace(message.mediaRelativePath.begin(), message.mediaRelativePath.end(), '\\', '/');
        message.mediaTitle = Text(item->second, "title");
      }
      pending_->messages.push_back(std::move(message));
    }
  } else if (type == fernhook::kTypeChat && stage == 4) {
    // After the end stage, further message batches are dropped until the next chat header.
    pending_ = nullptr;
  }
}

std::vector<Found> ChatModel::Search(std::string_view needle, size_t limit) const {
  std::vector<Found> found;
  if (needle.empty())
    return found;
  for (size_t c = 0; c < chats_.size(); ++c) {
    const std::vector<Message>& messages = chats_[c].messages;
    for (size_t m = 0; m < messages.size(); ++m) {
      // The limit is checked before each message, so at most `limit` results are returned and a
      // limit of 0 returns none.
      if (found.size() >= limit)
        return found;
      if (ContainsNoCase(messages[m].text, needle) ||
          ContainsNoCase(messages[m].mediaTitle, needle))
        found.push_back({c, m});
    }
  }
  return found;
}

size_t ChatModel::FirstOnOrAfter(size_t chat, std::string_view day) const {
  if (chat >= chats_.size() || chats_[chat].messages.empty())
    return static_cast<size_t>(-1);
  const std::vector<Message>& messages = chats_[chat].messages;
  for (size_t m = 0; m < messages.size(); ++m) {
    // Compares only the first day.size() characters of the date. For day "2023-03-13", "2023-03-12
    // 23:59:59" gives "2023-03-12" (smaller) and "2023-03-13 09:41:07" gives "2023-03-13" (equal,
    // returned). The first message in stored order whose prefix compares greater or equal wins.
    if (std::string_view(messages[m].date).substr(0, day.size()) >= day)
      return m;
  }
  return messages.size() - 1;
}

std::string ChatModel::ContactName(const std::string& jid) const {
  // Without a contact book every name lookup is empty, and callers fall back to other fields.
  if (contacts_ == nullptr)
    return std::string();
  return ContactLabel(*contacts_, jid);
}

}  // namespace workspace
