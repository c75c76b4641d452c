// The chats of one backup, collected from the backend's chat export stream (the scan command):
// the media map, then each chat with its messages. Display-free; one thread at a time.
#ifndef WORKSPACE_CHAT_MODEL_H_
#define WORKSPACE_CHAT_MODEL_H_

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace workspace {

class ContactNames;

enum class MediaKind {
  kNone = 1,
  kImage,
  kAudio,
  kVideo,
  kOther,  // documents and the rest
};

struct Message {
  // The sender: the contact's name, else the name they gave themselves, else their number;
  // empty for the phone's owner.
  std::string sender;
  bool fromMe = false;
  std::string date;  // local date and time as the backend writes it ("2023-03-13 09:41:07")
  std::string text;
  MediaKind media = MediaKind::kNone;
  std::string mediaRelativePath;  // below the backup's device folder ('/' separated)
  std::string mediaTitle;
};

struct Chat {
  int64_t id = 0;
  std::string jid;   // as the stream names the chat ("...@s.whatsapp.net", "...@g.us")
  std::string name;  // the group subject, else the contact's name and number, else the number
  std::vector<Message> messages;
  const Message* last() const { return messages.empty() ? nullptr : &messages.back(); }
};

// Where a search found a text.
struct Found {
  size_t chat = 0;     // index into chats()
  size_t message = 0;  // index into that chat's messages
};

class ChatModel {
 public:
  // The backup's contacts, for names where the stream has numbers; set before the first Add.
  void SetContacts(std::shared_ptr<const ContactNames> contacts) {
    contacts_ = std::move(contacts);
  }

  // Takes one answer of the scan command's stream; answers of other shapes are ignored.
  void Add(const rapidjson::Value& answer);

  const std::vector<Chat>& chats() const { return chats_; }

  // Messages whose text or media title holds `needle` (ASCII letters compared without case),
  // in chat order, at most `limit`. An empty needle finds nothing.
  std::vector<Found> Search(std::string_view needle, size_t limit) const;

  // The first message of `chat` on or after `day` ("YYYY-MM-DD"); the last message when all are
  // older, none (npos) for an empty chat.
  size_t FirstOnOrAfter(size_t chat, std::string_view day) const;

 private:
  // "Name (number)" for a jid the contacts name, else empty.
  std::string ContactName(const std::string& jid) const;

  std::shared_ptr<const ContactNames> contacts_;
  std::map<std::string, rapidjson::Document> media_;  // by message row id text
  std::vector<Chat> chats_;
  Chat* pending_ = nullptr;  // the chat whose messages come next
};

// The kind of a media item from its MIME type and format (file extension).
MediaKind KindOf(std::string_view mimeType, std::string_view format);

}  // namespace workspace

#endif  // WORKSPACE_CHAT_MODEL_H_
