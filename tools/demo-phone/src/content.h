// The demo phone's conversations: the people, the chats and their hand-written scripts, and the
// engine that lays the scripts out over two years and writes them into a message database with
// the media files they mention.
#ifndef DEMO_PHONE_CONTENT_H_
#define DEMO_PHONE_CONTENT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "media.h"

namespace demo_phone {

// A person in the owner's address book.
struct Person {
  const char* key;  // the name scripts use
  const char* displayName;
  const char* givenName;
  const char* familyName;
  const char* phone;  // international digits, no '+'
  const char* about;  // WhatsApp "about" text
  bool business = false;
};

// One chat and its script.
//
// Script format, one exchange after another:
//   --- [once] [morning|evening] [YYYY-MM-DD [HH:MM]]
//                                     starts an exchange. Dated exchanges happen once, at that
//                                     time; "once" ones once at a random time; the others are
//                                     repeated, spread over the chat's time, until the chat has
//                                     about `messages`. "morning" and "evening" place it in the
//                                     day.
//   SPEAKER: BODY                     one message. SPEAKER is "me", "them" (the other person of
//                                     a one-to-one chat), a person key, or "?" (any member
//                                     but me).
// BODY may start with, in this order: "^" or "^N" (quotes the message N back in this exchange,
// default 1), "[+30s]" / "[+20m]" / "[+3h]" / "[+2d]" (the time since the message before), and
// one of "[photo SCENE]", "[voice SECONDS]", "[video SCENE]", "[doc FILE.pdf]", "[lost photo]"
// (a photo never downloaded), "[deleted]", "[system]". The rest is the text or caption;
// "{a|b|c}" picks one alternative and "\n" is a line break.
struct ChatSpec {
  const char* key;
  const char* subject;       // group name; nullptr for a one-to-one chat
  const char* members;       // person keys separated by spaces; one key for a one-to-one chat
  const char* created;       // "YYYY-MM-DD HH:MM"
  const char* activeFrom;    // nullptr: the start of the demo's two years
  const char* activeUntil;   // nullptr: the end of the demo's two years
  int messages;              // about this many messages in all
  bool officeHours = false;  // repeated exchanges only on weekdays, 9:00 to 18:00
  bool archived = false;
  const char* script = "";
};

const std::vector<Person>& People();
const std::vector<ChatSpec>& Chats();
// The pages of a document that scripts send as "[doc NAME]"; a plain letter for unknown names.
std::vector<PdfPage> DocumentPages(std::string_view fileName);

// The owner of the phone.
inline constexpr const char* kOwnerName = "Jonas Becker";
inline constexpr const char* kOwnerPhone = "447700900100";

// What BuildMessageDatabase wrote, for the companion files and the summary.
struct ContactRow {
  std::string jid;
  std::string displayName;
  std::string givenName;
  std::string familyName;
  std::string phone;
  std::string about;
  bool business = false;
};
struct GroupRow {
  std::string jid;
  std::string subject;
  std::int64_t createdMs = 0;
  std::string key;
};
struct BuildSummary {
  std::vector<ContactRow> contacts;
  std::vector<GroupRow> groups;
  std::int64_t chats = 0;
  std::int64_t messages = 0;
  std::int64_t mediaFiles = 0;
  std::int64_t mediaBytes = 0;
  std::int64_t lastMessageMs = 0;
};

// Writes the message database at `dbPath` (which must not exist) and every media file below
// `whatsappRoot` (the phone's WhatsApp folder; "Media/..." paths are relative to it), with each
// file's modification time set to its message's time. Deterministic for a given seed. Throws
// std::runtime_error (a script error names the chat and line) or msgstore_fixture::FixtureError.
BuildSummary BuildMessageDatabase(const std::filesystem::path& dbPath,
                                  const std::filesystem::path& whatsappRoot, std::uint64_t seed);

}  // namespace demo_phone

#endif  // DEMO_PHONE_CONTENT_H_
