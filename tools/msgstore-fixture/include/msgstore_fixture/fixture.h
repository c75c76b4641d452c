// Synthetic WhatsApp message databases ("msgstore.db") for tests, benchmarks and demos.
//
// Two ways to fill a database:
//   - Builder's row helpers (AddJid, AddChat, AddMessage, AddMedia, AddReply) write exactly the
//     rows a test names and return their row ids;
//   - Generate() writes bulk data, deterministic from FixtureOptions (seed and sizes), plus the
//     edge-case rows its switches ask for.
// Both may be mixed on one Builder. Nothing is visible to other connections until Finish().
//
// Errors: every function that touches the database throws FixtureError (with SQLite's own
// message) on failure. A Builder is not safe to use from several threads at once; separate
// Builders on separate files are independent.
#ifndef MSGSTORE_FIXTURE_FIXTURE_H_
#define MSGSTORE_FIXTURE_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace msgstore_fixture {

class FixtureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One column value as handed to SQLite. std::monostate is SQL NULL. Column affinity applies:
// text that reads as a number ("0", " 17\n") is stored as a number in an INTEGER column, other
// text (" \r\n", "") stays text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
inline constexpr std::monostate kNull{};

// Which tables the file has.
enum class Layout {
  // jid, chat, message, message_media, message_quoted with their indexes.
  kModern = 1,
  // Like kModern but without message_media (an older database before media moved out).
  kNoMediaTable = 2,
  // The old single-table layout: messages and chat_list only; no jid, chat, message or
  // message_media table. The row helpers map onto those two tables.
  kLegacy = 3,
  // The layout older phones wrote (WhatsApp 2.19 to 2.22): jid, chat and message_media as in
  // kModern, but the messages in the older table `messages` (kLegacy's, keyed by the chat's
  // jid text) instead of `message`, and no message_quoted.
  kMessagesTable = 4,
};

// Text form used by the program's --layout option: "modern", "no-media", "legacy",
// "messages-table".
std::string_view LayoutName(Layout layout);
// Inverse of LayoutName; empty when the name is unknown.
std::optional<Layout> ParseLayout(std::string_view name);

// Columns of the chat and message_media tables that databases of older phones lack. A layout
// built without one leaves it out of its CREATE TABLE; the row helpers then drop values given
// for it.
enum class OmittedColumn {
  kMediaCaption = 1,          // message_media.media_caption
  kDisplayMessageSortId = 2,  // chat.display_message_sort_id
};
// "table.column", the form used by the program's --omit-column option.
std::string_view ColumnName(OmittedColumn column);
// Inverse of ColumnName; empty when the name is unknown.
std::optional<OmittedColumn> ParseOmittedColumn(std::string_view name);

// The CREATE TABLE and CREATE INDEX statements of a layout without the `omitted` columns, in the
// order Builder runs them (tables first, then indexes; Builder creates the indexes in Finish()).
// Throws FixtureError when an omitted column's table is not part of the layout.
std::vector<std::string> SchemaStatements(Layout layout,
                                          const std::vector<OmittedColumn>& omitted = {});

// Values of jid.type.
inline constexpr std::int64_t kJidTypeUser = 0;
inline constexpr std::int64_t kJidTypeGroup = 1;
inline constexpr std::int64_t kJidTypeBroadcast = 2;
inline constexpr std::int64_t kJidTypeStatus = 5;

// Values of message.message_type.
inline constexpr std::int64_t kMessageText = 0;
inline constexpr std::int64_t kMessageImage = 1;
inline constexpr std::int64_t kMessageAudio = 2;
inline constexpr std::int64_t kMessageVideo = 3;
inline constexpr std::int64_t kMessageSystem = 7;
inline constexpr std::int64_t kMessageDocument = 9;
inline constexpr std::int64_t kMessageGif = 13;
inline constexpr std::int64_t kMessageSticker = 20;

// A row of `jid`. raw_string is written as given (it is not derived from the other columns).
struct JidRow {
  SqlValue user;
  SqlValue server;
  SqlValue agent = std::int64_t{0};
  SqlValue device = std::int64_t{0};
  SqlValue type;
  SqlValue rawString;

  // "<phone>@s.whatsapp.net", type kJidTypeUser.
  static JidRow User(std::string_view phone);
  // "<id>@g.us", type kJidTypeGroup.
  static JidRow Group(std::string_view id);
  // "status@broadcast", type kJidTypeStatus.
  static JidRow StatusBroadcast();
};

// A row of `chat`.
struct ChatRow {
  SqlValue jidRowId;  // usually a JidRow's id; may name no row at all
  SqlValue hidden = std::int64_t{0};
  SqlValue subject;  // group name; NULL for one-to-one chats
  SqlValue createdTimestamp;
  SqlValue archived = std::int64_t{0};
  // When empty, Finish() derives display_message_row_id, display_message_sort_id,
  // last_message_row_id, last_message_sort_id and sort_timestamp from the chat's message with
  // the highest sort_id (under kMessagesTable: the highest row id; all NULL for a chat without
  // messages). When set, the value is written to display_message_sort_id as given (dropped when
  // that column is omitted) and the other four are left NULL.
  std::optional<SqlValue> displayMessageSortId;
};

// A row of `message`.
struct MessageRow {
  std::int64_t chatRowId = 0;
  std::int64_t fromMe = 0;
  // key_id; when empty a unique id derived from the row id is written.
  std::string keyId;
  // 0 for one-to-one chats and for own messages, the participant's jid row id in groups.
  SqlValue senderJidRowId = std::int64_t{0};
  SqlValue status = std::int64_t{0};
  SqlValue timestamp;
  SqlValue receivedTimestamp;
  SqlValue messageType = kMessageText;
  SqlValue textData;
  // sort_id; when empty, the row's own _id. Not written under kLegacy and kMessagesTable, whose
  // messages table has no sort_id.
  std::optional<std::int64_t> sortId;
};

// A row of `message_media`; message_row_id is its primary key.
struct MediaRow {
  std::int64_t messageRowId = 0;
  SqlValue chatRowId;
  SqlValue filePath;  // relative to the WhatsApp folder: "Media/WhatsApp Images/IMG-...jpg"
  SqlValue fileLength;
  SqlValue mediaKeyTimestamp;
  SqlValue width;
  SqlValue height;
  SqlValue mimeType;
  SqlValue mediaName;
  SqlValue transferred = std::int64_t{1};
  SqlValue mediaCaption;  // dropped when the column is omitted
  SqlValue mediaDuration = std::int64_t{0};
};

// Row ids of the edge-case rows Generate() wrote; 0 where the switch was off.
struct EdgeCaseRows {
  std::int64_t hiddenChat = 0;                   // chat.hidden = 1, with messages
  std::int64_t nullHiddenChat = 0;               // chat.hidden NULL, with messages
  std::int64_t statusBroadcastChat = 0;          // jid "status@broadcast", with status posts
  std::int64_t statusSuffixChat = 0;             // a jid ending in "@status"
  std::int64_t nullCreatedChat = 0;              // chat.created_timestamp NULL
  std::int64_t missingJidChat = 0;               // chat.jid_row_id names no jid row
  std::int64_t emptyChat = 0;                    // visible, no messages
  std::int64_t systemChat = 0;                   // visible one-to-one chat mixing types 0 and 7
  std::vector<std::int64_t> systemMessages;      // the type-7 rows of systemChat
  std::int64_t oddTextChat = 0;                  // visible group chat, all rows below
  std::vector<std::int64_t> oddTextMessages;     // quotes, emoji, newlines, odd Unicode, NULL text
  std::int64_t unknownSenderMessage = 0;         // group message whose sender jid row is missing
  std::int64_t nullSenderMessage = 0;            // group message with sender_jid_row_id NULL
  std::int64_t nullFieldsMessage = 0;            // status, message_type and both timestamps NULL
  std::int64_t outOfOrderChat = 0;               // _id order differs from sort_id order
  std::vector<std::int64_t> outOfOrderMessages;  // in sort_id order
  std::int64_t nullRawStringJid = 0;             // jid.raw_string NULL
  std::int64_t emptyRawStringJid = 0;            // jid.raw_string ''
  // All media edge rows live in one visible chat; each id is the message (and media) row id.
  std::int64_t mediaChat = 0;
  std::int64_t zeroLengthMedia = 0;              // file_length 0
  std::int64_t nullLengthMedia = 0;              // file_length NULL
  std::int64_t nullPathMedia = 0;                // file_path NULL (not downloaded)
  std::int64_t opusWithoutExtension = 0;         // no extension anywhere, 'audio/ogg; codecs=opus'
  std::int64_t videoWithoutExtension = 0;        // no extension anywhere, 'video/mp4'
  std::int64_t imageWithoutExtension = 0;        // no extension anywhere, 'image/jpeg'
  std::int64_t unknownMimeWithoutExtension = 0;  // no extension, 'application/octet-stream'
  std::int64_t nullMimeWithoutExtension = 0;     // no extension, mime_type NULL
  std::int64_t mediaNameExtension = 0;           // path without extension, media_name with one
  std::int64_t nullMediaDate = 0;                // media_key_timestamp NULL
  std::int64_t zeroMediaDate = 0;                // media_key_timestamp 0
  std::int64_t blankMediaDate = 0;               // media_key_timestamp ' \r\n' (text)
  std::int64_t mediaOnTextMessage = 0;           // media row under a message of type 0
};

struct FixtureOptions {
  std::uint64_t seed = 1;
  Layout layout = Layout::kModern;
  // Columns the layout's tables leave out (WriteFixture; Generate uses its builder's).
  std::vector<OmittedColumn> omittedColumns;
  // Every chat, bulk and edge case alike, gets a NULL created_timestamp, as older phones left it.
  bool allCreatedTimestampsNull = false;
  // Bulk chats; each is a one-to-one chat or a group (see groupShare).
  std::int64_t chats = 20;
  // Message rows per bulk chat. Ignored when totalMessages is set.
  std::int64_t messagesPerChat = 50;
  // When set: this many bulk message rows in all, spread unevenly over the chats (a chat may
  // get none).
  std::optional<std::int64_t> totalMessages;
  // Share of bulk messages that carry a media row (exactly round(share * messages) of them).
  double mediaShare = 0.1;
  // Share of bulk chats that are groups (exactly round(share * chats) of them).
  double groupShare = 0.2;
  // Share of bulk group messages that are system messages (type 7), chosen at random.
  double systemShare = 0.01;
  // Share of bulk messages that quote an earlier message of their chat (message_quoted).
  double replyShare = 0.03;
  // Timestamps (milliseconds since 1970 UTC) fall in [startMillis, endMillis).
  std::int64_t startMillis = 1546300800000;  // 2019-01-01
  std::int64_t endMillis = 1735689600000;    // 2025-01-01

  // Edge cases: each switch adds its own rows (EdgeCaseRows) after the bulk data.
  bool hiddenChat = false;
  bool nullHiddenChat = false;
  bool statusBroadcast = false;
  bool nullCreatedTimestamp = false;
  bool missingJidRow = false;
  bool emptyChat = false;
  bool systemMessages = false;
  bool oddText = false;
  bool unknownSender = false;
  bool nullMessageFields = false;
  bool outOfOrderSortIds = false;
  bool jidWithoutRawString = false;
  bool mediaEdgeCases = false;  // every media row kind listed in EdgeCaseRows

  // Turns every edge-case switch on.
  void EnableAllEdgeCases();
};

struct GenerateSummary {
  std::int64_t jids = 0;  // rows written, bulk and edge cases together
  std::int64_t chats = 0;
  std::int64_t groupChats = 0;
  std::int64_t messages = 0;
  std::int64_t mediaRows = 0;
  std::int64_t replies = 0;
  std::int64_t bulkChats = 0;  // of those above: the bulk part alone
  std::int64_t bulkMessages = 0;
  std::int64_t bulkMediaRows = 0;
  EdgeCaseRows edge;
};

class Builder {
 public:
  // Creates the database file with the layout's tables, without the `omitted` columns, and
  // starts one transaction. Throws FixtureError when the file already exists or cannot be
  // created, or when an omitted column's table is not part of the layout.
  Builder(const std::filesystem::path& path, Layout layout,
          const std::vector<OmittedColumn>& omitted = {});
  // Calls Finish() when it has not run; errors are swallowed there, so call Finish() yourself.
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Layout layout() const { return layout_; }
  const std::filesystem::path& path() const { return path_; }
  bool Omits(OmittedColumn column) const;

  // Each returns the new row's id (for AddMedia: its message_row_id). Under kLegacy, AddJid
  // keeps the jid in memory only (the layout has no jid table), AddChat writes chat_list keyed
  // by that jid's raw string, AddMessage writes messages, and AddMedia fills the media columns
  // of that messages row. Under kMessagesTable, AddMessage writes messages keyed by the raw
  // string of the chat's jid row, and AddReply sets messages.quoted_row_id. Under
  // kNoMediaTable, AddMedia throws.
  std::int64_t AddJid(const JidRow& row);
  std::int64_t AddChat(const ChatRow& row);
  std::int64_t AddMessage(const MessageRow& row);
  std::int64_t AddMedia(const MediaRow& row);
  // Marks replyRowId as quoting quotedRowId (a message_quoted row copied from the quoted
  // message; under kLegacy messages.quoted_row_id).
  void AddReply(std::int64_t replyRowId, std::int64_t quotedRowId);

  // Runs any SQL inside the open transaction (for rows the helpers do not cover).
  void Execute(std::string_view sql);

  // Closes without finishing, for callers that give up after an error. Building runs without
  // a rollback journal, so the file's content is then undefined: remove it.
  void Abandon();

  // Derives the chat summary columns, creates the indexes, commits and closes. Afterwards only
  // path() and layout() may be used. Throws FixtureError; the file is then incomplete.
  void Finish();

 private:
  class Statement;
  Statement& Prepared(int slot, const char* sql);
  void Exec(const char* sql);
  [[noreturn]] void Fail(std::string_view what) const;

  // The chat summary update of Finish() for this layout and its columns.
  std::string DeriveChatSql() const;

  std::filesystem::path path_;
  Layout layout_;
  std::vector<OmittedColumn> omitted_;
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<Statement>> statements_;
  // Chats whose summary columns Finish() derives.
  std::vector<std::int64_t> derivedChats_;
  // Messages added so far; the source of generated key_id values.
  std::uint64_t messagesAdded_ = 0;
  // kLegacy only: raw_string per jid id (index = id - 1) and key_remote_jid per chat id.
  std::vector<std::optional<std::string>> legacyJids_;
  std::vector<std::optional<std::string>> legacyChats_;
};

// Writes bulk data and the requested edge cases into the builder. options.layout is ignored;
// the builder's layout counts. Deterministic: the same options on an empty builder give the
// same rows. Throws FixtureError on database errors and std::invalid_argument on options out
// of range (negative counts, shares outside 0..1, endMillis <= startMillis).
GenerateSummary Generate(Builder& builder, const FixtureOptions& options);

// Creates path with options.layout, runs Generate and Finish. Throws like those two; a file
// that was created and could not be finished is removed again.
GenerateSummary WriteFixture(const std::filesystem::path& path, const FixtureOptions& options);

}  // namespace msgstore_fixture

#endif  // MSGSTORE_FIXTURE_FIXTURE_H_
