// The reading side of one backup: what a reader shows of its chats, read on demand from the
// backup's decrypted message database (and its contacts database for names), without a display.
//
// A ChatStore reads only what is asked for: a page of messages, one message, a page of media,
// the first hits of a search. Nothing holds a whole table, so memory stays bounded whatever the
// database's size (the chat list holds one summary per chat; the contact names, one entry per
// address-book contact). Databases are opened read-only and defensively (ostrevan/
// readonly_database.h); media paths are resolved with report/media_path.h's rule.
//
// One implementation per database layout sits behind ChatStore; OpenChatStore probes the layout
// once and picks it.
//
// Errors: functions that read take `std::string* error` (may be null). On a read failure (a
// damaged file, a table this layout does not have) they return what they read up to then and
// set *error to a text naming the database and SQLite's reason; *error is left alone on success.
// Nothing throws apart from std::bad_alloc.
//
// Threads: a ChatStore owns one SQLite connection; use it from one thread at a time. Separate
// stores (even on the same files) are independent. All texts are UTF-8 as the database holds
// them.
#ifndef OSTREVAN_REPORT_CHAT_STORE_H_
#define OSTREVAN_REPORT_CHAT_STORE_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/media_path.h"

struct sqlite3;

namespace ostrevan::report {

// The files of one backup.
struct BackupFiles {
  std::filesystem::path deviceFolder;      // media paths are resolved under it, and only there
  std::filesystem::path messageDatabase;   // the decrypted message database
  std::filesystem::path contactsDatabase;  // the decrypted contacts; empty or missing: numbers

  // The usual places inside a device folder: Databases/msgstore.db and Databases/wa.db.
  static BackupFiles InDeviceFolder(const std::filesystem::path& deviceFolder);
};

// The message database layouts a store can read.
enum class DatabaseLayout {
  kUnknown = 1,  // not a message database this program can read (or not a database at all)
  // jid, chat, message (ordered by sort_id), message_media: phones from late 2022 on.
  kJidChatMessage = 2,
};

// Which layout the open database `db` has; kUnknown when it is none the store reads (or `db` is
// null, or the file is no database). Reads only the schema.
DatabaseLayout ProbeLayout(sqlite3* db);

// A person as a reader sees them.
struct Person {
  std::string jid;     // "447700900101@s.whatsapp.net"; empty when unknown
  std::string name;    // the address book's name, else the WhatsApp profile name; may be empty
  std::string number;  // the contact's number, else "+" and the jid's user part; may be empty
};

// The place of a message in its chat's order (sort_id, then row id): the key of the pages.
struct MessageKey {
  int64_t sortId = 0;
  int64_t rowId = 0;
  auto operator<=>(const MessageKey&) const = default;
};

enum class MessageKind {
  kText = 1,
  kMedia = 2,    // a picture, video, voice note, document, sticker...: see Message::media
  kSystem = 3,   // a notice in the chat (someone joined, the group's name changed...)
  kDeleted = 4,  // deleted for everyone: nothing left but the fact
  kOther = 5,    // a kind this store does not tell apart (a poll, a call...): text if any
};

enum class MediaKind { kImage = 1, kVideo = 2, kAudio = 3, kSticker = 4, kFile = 5 };

// The state of an own message as the ticks show it; kNone for received messages.
enum class Tick { kNone = 1, kSent = 2, kDelivered = 3, kRead = 4 };

struct Media {
  MediaKind kind = MediaKind::kFile;
  std::string relativePath;  // as the database holds it; empty when never downloaded
  std::string mimeType;
  std::string fileName;  // the document's own name, else the last component of the path
  int64_t sizeBytes = 0;
  int64_t width = 0;  // 0 when unknown
  int64_t height = 0;
  int64_t durationSeconds = 0;
  std::string caption;
  // Where the file lies in the backup (ResolveMediaPath); kMissing for a path that is empty.
  ResolvedMediaPath file;
};

// The message a reply quotes, as the reply carries it.
struct Quote {
  // The quoted message in this chat; empty when it is not in the database (deleted, or older
  // than the backup).
  std::optional<int64_t> originalRowId;
  bool fromMe = false;
  Person sender;
  int64_t type = 0;  // WhatsApp's message_type of the quoted message
  std::string text;
};

struct Reaction {
  std::string emoji;
  bool fromMe = false;
  Person sender;
};

// What a system message says happened (WhatsApp's message_system).
struct SystemEvent {
  int64_t action = -1;  // message_system.action_type; -1 when the row is missing
  std::string text;     // a new group name, for example
  std::vector<Person> participants;
  Person oldNumber;  // a number change: the old and the new jid
  Person newNumber;
};

// Receipts of an own message in a group: how many recipients have a row, got it, read it.
struct Receipts {
  int64_t recipients = 0;
  int64_t delivered = 0;
  int64_t read = 0;
};

struct Message {
  int64_t rowId = 0;
  int64_t chatId = 0;
  MessageKey key;
  int64_t type = 0;  // WhatsApp's message_type
  MessageKind kind = MessageKind::kText;
  bool fromMe = false;
  Person sender;  // empty for own messages; the chat's person in a one-to-one chat
  std::optional<int64_t> timestampMs;
  int64_t status = 0;
  Tick tick = Tick::kNone;
  std::string text;
  // True when `text` was cut (at a character boundary) to the length pages carry; Details()
  // gives the whole text.
  bool textCut = false;
  std::optional<Media> media;
  std::optional<Quote> quote;
  std::vector<Reaction> reactions;  // in the order they were given; taken-back ones left out
  std::optional<SystemEvent> system;
  std::optional<Receipts> receipts;  // Details() only
};

struct ChatSummary {
  int64_t id = 0;
  std::string jid;
  bool group = false;
  // The group's subject, else the contact's name; may be empty (then show the number).
  std::string name;
  std::string number;           // for one-to-one chats; empty for groups
  int64_t messageCount = 0;     // every message the pages show, system messages included
  std::optional<Message> last;  // text cut to a preview; no quote, reactions or media file
};

struct MessagePage {
  std::vector<Message> messages;  // in chat order
  bool moreBefore = false;
  bool moreAfter = false;
  // The index in `messages` of the message the page was asked around; empty for other pages or
  // when that message was not found.
  std::optional<size_t> anchor;
};

struct MediaEntry {
  int64_t messageRowId = 0;
  MessageKey key;
  bool fromMe = false;
  std::optional<int64_t> timestampMs;
  Media media;
};

struct MediaPage {
  std::vector<MediaEntry> items;  // newest first
  // Pass as `before` for the next (older) page; empty when there is none.
  std::optional<int64_t> nextBefore;
};

struct SearchHit {
  int64_t chatId = 0;
  std::string chatName;  // as ChatSummary::name, else its number
  int64_t messageRowId = 0;
  MessageKey key;
  bool fromMe = false;
  Person sender;
  std::optional<int64_t> timestampMs;
  // The words around the hit, cut at character boundaries; the hit is at [matchOffset,
  // matchOffset + matchLength) in bytes.
  std::string snippet;
  size_t matchOffset = 0;
  size_t matchLength = 0;
};

struct SearchResult {
  int64_t total = 0;            // every matching message, however many hits are listed
  std::vector<SearchHit> hits;  // newest first, at most the limit asked for
};

class ChatStore {
 public:
  // The length to which pages and previews cut a message's text.
  static constexpr size_t kPageTextBytes = 64 * 1024;
  static constexpr size_t kPreviewTextBytes = 200;
  // The length to which a quoted message's text is cut.
  static constexpr size_t kQuoteTextBytes = 1024;

  virtual ~ChatStore() = default;

  virtual DatabaseLayout layout() const = 0;

  // The chats a reader lists (hidden chats and status updates left out), the most recent first.
  // A non-empty `filter` keeps the chats whose name contains it (ASCII letters in any case) or,
  // when it is a number (digits with + - ( ) . or spaces), whose number contains its digits
  // ("+44 7700" finds 447700900101).
  virtual std::vector<ChatSummary> Chats(std::string_view filter, std::string* error) = 0;

  // Pages of a chat's messages, at most `size` (at least 1) each. PageAround* holds the anchor
  // in the page's middle where the chat allows. A date before the first message gives the first
  // page; after the last, the last page. A message that is not in the chat gives an empty page.
  virtual MessagePage FirstPage(int64_t chatId, size_t size, std::string* error) = 0;
  virtual MessagePage LastPage(int64_t chatId, size_t size, std::string* error) = 0;
  virtual MessagePage PageAroundMessage(int64_t chatId, int64_t messageRowId, size_t size,
                                        std::string* error) = 0;
  virtual MessagePage PageAroundDate(int64_t chatId, int64_t millis, size_t size,
                                     std::string* error) = 0;
  // The messages just before / after `key` (not including it).
  virtual MessagePage PageBefore(int64_t chatId, MessageKey key, size_t size,
                                 std::string* error) = 0;
  virtual MessagePage PageAfter(int64_t chatId, MessageKey key, size_t size,
                                std::string* error) = 0;

  // One message with its whole text and receipts; empty when there is no such message.
  virtual std::optional<Message> Details(int64_t messageRowId, std::string* error) = 0;

  // The media of a chat, newest first, `size` a page, older than message `before` when given.
  virtual MediaPage ChatMedia(int64_t chatId, std::optional<int64_t> before, size_t size,
                              std::string* error) = 0;

  // Messages whose text contains `query` (ASCII letters in any case), in the listed chats or in
  // chat `chatId` alone: the true count and the newest `limit` hits.
  virtual SearchResult Search(std::string_view query, std::optional<int64_t> chatId, size_t limit,
                              std::string* error) = 0;
};

// Opens the backup's databases read-only, probes the layout and returns the store for it. Null
// when the message database does not open or its layout is unknown, with the reason in *error.
// A contacts database that is missing or unreadable gives numbers instead of names (not an
// error). The caller owns the store.
std::unique_ptr<ChatStore> OpenChatStore(const BackupFiles& files, std::string* error);

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_CHAT_STORE_H_
