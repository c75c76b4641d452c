// What the report reads from a backup's decrypted databases itself, read-only, beside the scan
// stream: the contact names of "wa.db", and from "msgstore.db" what the stream does not carry
// (row ids and epoch times of the messages, quoted messages, reactions, receipts, system
// messages). A table or column that an older WhatsApp does not have is simply not read; a file
// that is missing or damaged gives nothing, never a failure.
#ifndef OSTREVAN_REPORT_REPORT_DATA_H_
#define OSTREVAN_REPORT_REPORT_DATA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "ostrevan/readonly_database.h"
#include "report/contacts.h"

namespace ostrevan::report {

// WhatsApp's message.message_type values the report tells apart.
inline constexpr int64_t kMessageTypeSystem = 7;
inline constexpr int64_t kMessageTypeRevoked = 15;
// message_system.action_type: what a system message says happened.
inline constexpr int64_t kSystemSubjectChanged = 1;
inline constexpr int64_t kSystemLeft = 5;
inline constexpr int64_t kSystemIconChanged = 6;
inline constexpr int64_t kSystemGroupCreated = 11;
inline constexpr int64_t kSystemAdded = 12;
inline constexpr int64_t kSystemRemoved = 14;
inline constexpr int64_t kSystemJoinedByLink = 20;
inline constexpr int64_t kSystemDescriptionChanged = 27;
inline constexpr int64_t kSystemNumberChanged = 28;
inline constexpr int64_t kSystemEncrypted = 67;
// message_add_on.message_add_on_type of a reaction.
inline constexpr int64_t kAddOnReaction = 56;

struct QuotedMessage {
  std::string text;
  bool fromMe = false;
  std::string senderJid;
  int64_t type = 0;
  int64_t originalRowId = 0;  // the quoted message's row in this database; 0 when not there
};

struct Reaction {
  std::string emoji;
  bool fromMe = false;
  std::string senderJid;
};

// A system message's event (WhatsApp's message_system.action_type and what it names).
struct SystemEvent {
  int64_t action = -1;                    // -1: no message_system row
  std::string text;                       // the row's text (a new group name, for example)
  std::vector<std::string> participants;  // jids the event names (added, removed, ...)
  std::string oldJid;                     // a number change: the old and new jid
  std::string newJid;
};

// One row of a chat in the database's order.
struct MessageRow {
  int64_t rowId = 0;
  int64_t type = 0;
  bool fromMe = false;
  std::string senderJid;
  std::optional<int64_t> timestampMs;
  std::optional<QuotedMessage> quoted;
  std::vector<Reaction> reactions;
  int64_t receiptCount = 0;  // group recipients with a receipt row
  int64_t deliveredCount = 0;
  int64_t readCount = 0;
  std::optional<SystemEvent> system;  // set for system rows, which the stream leaves out
};

struct ChatRows {
  // False when the database's rows do not line up with the stream's messages (then only the
  // stream is shown).
  bool matched = false;
  std::vector<MessageRow> rows;  // every row, system rows included, in the stream's order
};

// The message database of a backup, read per chat.
class MessageDatabase {
 public:
  // Opens `path` read-only; false (and nothing is read later) when it does not open.
  bool Open(const std::string& path);
  // The rows of chat `chatId`, lined up with `messages`, the stream's messages of that chat:
  // the rows other than system rows must be as many, each with the same type and sender side.
  ChatRows Read(int64_t chatId, const rapidjson::Value& messages);

 private:
  Database db_;
};

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_REPORT_DATA_H_
