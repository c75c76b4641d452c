// The store for DatabaseLayout::kJidChatMessage: messages in `message`, ordered by sort_id (the
// order the phone shows), people in `jid`, media in `message_media`, and beside them the tables
// of quotes, reactions, receipts and system events (each optional: a database without one simply
// shows none of it).
#include "jid_chat_message_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "contact_names.h"
#include "ostrevan/readonly_database.h"
#include "store_text.h"

namespace ostrevan::report {
namespace {

// WhatsApp's message_type values the store tells apart.
constexpr int64_t kTypeText = 0;
constexpr int64_t kTypeImage = 1;
constexpr int64_t kTypeAudio = 2;
constexpr int64_t kTypeVideo = 3;
constexpr int64_t kTypeSystem = 7;
constexpr int64_t kTypeDocument = 9;
constexpr int64_t kTypeGif = 13;
constexpr int64_t kTypeRevoked = 15;
constexpr int64_t kTypeSticker = 20;
// message.status of own messages: at the server, on the other phone, (voice) played, read.
constexpr int64_t kStatusSent = 4;
constexpr int64_t kStatusDelivered = 5;
constexpr int64_t kStatusPlayed = 8;
constexpr int64_t kStatusRead = 13;
// jid.type of a group.
constexpr int64_t kJidTypeGroup = 1;
// The words a search hit shows on either side.
constexpr size_t kSnippetContextBytes = 60;

// One message row: these columns, in this order, from `message m` with its sender's and its
// chat's jid.
#define MESSAGE_COLUMNS                                                                        \
  "SELECT m._id, m.chat_row_id, m.sort_id, m.from_me, m.message_type, m.status, m.timestamp, " \
  "m.text_data, sj.raw_string, cj.raw_string, cj.type FROM message m "                         \
  "LEFT JOIN jid sj ON sj._id = m.sender_jid_row_id "                                          \
  "LEFT JOIN chat c ON c._id = m.chat_row_id LEFT JOIN jid cj ON cj._id = c.jid_row_id "
enum MessageColumn {
  kRowId = 0,
  kChatId,
  kSortId,
  kFromMe,
  kType,
  kStatus,
  kTimestamp,
  kText,
  kSenderJid,
  kChatJid,
  kChatJidType,
};

// The pages walk the chat's index (chat_row_id, sort_id), whose entries end in the row id, so
// (sort_id, _id) is a total order read without sorting. Never OFFSET: each page starts from the
// key where the last one ended.
constexpr char kAfterQuery[] = MESSAGE_COLUMNS
    "WHERE m.chat_row_id = ?1 AND (m.sort_id, m._id) > (?2, ?3) "
    "ORDER BY m.sort_id, m._id LIMIT ?4";
constexpr char kBeforeQuery[] = MESSAGE_COLUMNS
    "WHERE m.chat_row_id = ?1 AND (m.sort_id, m._id) < (?2, ?3) "
    "ORDER BY m.sort_id DESC, m._id DESC LIMIT ?4";
constexpr char kByIdQuery[] = MESSAGE_COLUMNS "WHERE m._id = ?1";
#undef MESSAGE_COLUMNS

constexpr char kExistsBeforeQuery[] =
    "SELECT EXISTS (SELECT 1 FROM message WHERE chat_row_id = ?1 AND (sort_id, _id) < (?2, ?3))";
constexpr char kExistsAfterQuery[] =
    "SELECT EXISTS (SELECT 1 FROM message WHERE chat_row_id = ?1 AND (sort_id, _id) > (?2, ?3))";
constexpr char kKeyQuery[] = "SELECT sort_id, chat_row_id FROM message WHERE _id = ?1";
// Timestamps need not rise with sort_id; the first message in chat order at or after the date
// is the one a reader expects to land on.
constexpr char kDateQuery[] =
    "SELECT sort_id, _id FROM message WHERE chat_row_id = ?1 AND timestamp >= ?2 "
    "ORDER BY sort_id, _id LIMIT 1";
constexpr char kCountQuery[] = "SELECT count(*) FROM message WHERE chat_row_id = ?1";

constexpr char kChatsQuery[] =
    "SELECT c._id, j.raw_string, j.type, c.subject FROM chat c "
    "LEFT JOIN jid j ON j._id = c.jid_row_id WHERE c.hidden IS NOT 1";
constexpr char kChatQuery[] =
    "SELECT c._id, j.raw_string, j.type, c.subject FROM chat c "
    "LEFT JOIN jid j ON j._id = c.jid_row_id WHERE c._id = ?1";

// A media row's columns from `first` on: path, mime type, name, length, width, height, caption,
// duration. Older files lack the caption column (and some the duration).
constexpr const char* kMediaQueries[] = {
    "SELECT file_path, mime_type, media_name, file_length, width, height, media_caption, "
    "media_duration FROM message_media WHERE message_row_id = ?1",
    "SELECT file_path, mime_type, media_name, file_length, width, height, NULL, media_duration "
    "FROM message_media WHERE message_row_id = ?1",
    "SELECT file_path, mime_type, media_name, file_length, width, height, NULL, NULL "
    "FROM message_media WHERE message_row_id = ?1",
};
// The chat's media, newest first: the media table's chat index ends in its row id (the
// message's), so the rows come in that order without sorting.
#define CHAT_MEDIA_TAIL                                                             \
  "m.sort_id, m.from_me, m.timestamp, m.message_type FROM message_media mm "        \
  "LEFT JOIN message m ON m._id = mm.message_row_id WHERE mm.chat_row_id = ?1 AND " \
  "mm.file_path IS NOT NULL AND mm.message_row_id < ?2 ORDER BY mm.message_row_id DESC LIMIT ?3"
constexpr const char* kChatMediaQueries[] = {
    "SELECT mm.message_row_id, mm.file_path, mm.mime_type, mm.media_name, mm.file_length, "
    "mm.width, mm.height, mm.media_caption, mm.media_duration, " CHAT_MEDIA_TAIL,
    "SELECT mm.message_row_id, mm.file_path, mm.mime_type, mm.media_name, mm.file_length, "
    "mm.width, mm.height, NULL, mm.media_duration, " CHAT_MEDIA_TAIL,
    "SELECT mm.message_row_id, mm.file_path, mm.mime_type, mm.media_name, mm.file_length, "
    "mm.width, mm.height, NULL, NULL, " CHAT_MEDIA_TAIL,
};
#undef CHAT_MEDIA_TAIL

// A quote names the quoted message by its key (chat, side, key id); message_key_index starts
// with those columns, so the original is found by a seek.
constexpr char kQuoteQuery[] =
    "SELECT q.from_me, j.raw_string, q.message_type, q.text_data, "
    "(SELECT o._id FROM message o WHERE o.chat_row_id = q.parent_message_chat_row_id "
    "AND o.from_me = q.from_me AND o.key_id = q.key_id LIMIT 1) "
    "FROM message_quoted q LEFT JOIN jid j ON j._id = q.sender_jid_row_id "
    "WHERE q.message_row_id = ?1";
constexpr char kReactionsQuery[] =
    "SELECT r.reaction, a.from_me, j.raw_string FROM message_add_on a "
    "JOIN message_add_on_reaction r ON r.message_add_on_row_id = a._id "
    "LEFT JOIN jid j ON j._id = a.sender_jid_row_id "
    "WHERE a.parent_message_row_id = ?1 AND a.message_add_on_type = 56 "
    "ORDER BY a.timestamp, a._id";
constexpr char kSystemQuery[] = "SELECT action_type FROM message_system WHERE message_row_id = ?1";
constexpr char kParticipantsQuery[] =
    "SELECT j.raw_string FROM message_system_chat_participant p "
    "JOIN jid j ON j._id = p.user_jid_row_id WHERE p.message_row_id = ?1 ORDER BY p.rowid";
constexpr char kNumberChangeQuery[] =
    "SELECT o.raw_string, w.raw_string FROM message_system_number_change n "
    "LEFT JOIN jid o ON o._id = n.old_jid_row_id LEFT JOIN jid w ON w._id = n.new_jid_row_id "
    "WHERE n.message_row_id = ?1";
constexpr char kReceiptsQuery[] =
    "SELECT count(*), ifnull(sum(receipt_timestamp > 0), 0), ifnull(sum(read_timestamp > 0), 0) "
    "FROM receipt_user WHERE message_row_id = ?1";

// Search by scanning the text of every message of the listed chats, newest row first. Every
// match is stepped over for the true count; only the first ones are read. The unary + keeps the
// chat index out: one backward pass over the table needs no sorting, where the index would find
// the matches chat by chat and sort them all by row id.
constexpr char kSearchQuery[] =
    "SELECT m._id FROM message m WHERE m.text_data LIKE ?1 ESCAPE '\\' AND +m.chat_row_id IN "
    "(SELECT c._id FROM chat c LEFT JOIN jid j ON j._id = c.jid_row_id WHERE c.hidden IS NOT 1 "
    "AND ifnull(j.raw_string, '') NOT LIKE 'status@%' "
    "AND ifnull(j.raw_string, '') NOT LIKE '%@status') "
    "ORDER BY m._id DESC";
constexpr char kSearchChatQuery[] =
    "SELECT m._id FROM message m WHERE m.chat_row_id = ?2 AND m.text_data LIKE ?1 ESCAPE '\\' "
    "ORDER BY m.sort_id DESC, m._id DESC";

constexpr MessageKey kBeforeAll{INT64_MIN, INT64_MIN};
constexpr MessageKey kAfterAll{INT64_MAX, INT64_MAX};

bool IsStatusJid(std::string_view jid) {
  return jid.starts_with("status@") || jid.ends_with("@status");
}

bool IsGroup(std::string_view jid, int64_t type) {
  return type == kJidTypeGroup || jid.ends_with("@g.us");
}

std::optional<int64_t> OptionalInt(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL)
    return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

MessageKind KindOfType(int64_t type) {
  switch (type) {
    case kTypeText:
      return MessageKind::kText;
    case kTypeSystem:
      return MessageKind::kSystem;
    case kTypeRevoked:
      return MessageKind::kDeleted;
    case kTypeImage:
    case kTypeAudio:
    case kTypeVideo:
    case kTypeDocument:
    case kTypeGif:
    case kTypeSticker:
      return MessageKind::kMedia;
    default:
      return MessageKind::kOther;
  }
}

MediaKind MediaKindOf(int64_t type, std::string_view mimeType) {
  switch (type) {
    case kTypeImage:
      return MediaKind::kImage;
    case kTypeSticker:
      return MediaKind::kSticker;
    case kTypeAudio:
      return MediaKind::kAudio;
    case kTypeVideo:
    case kTypeGif:
      return MediaKind::kVideo;
    case kTypeDocument:
      return MediaKind::kFile;
    default:
      break;
  }
  if (mimeType.starts_with("image/"))
    return MediaKind::kImage;
  if (mimeType.starts_with("video/"))
    return MediaKind::kVideo;
  if (mimeType.starts_with("audio/"))
    return MediaKind::kAudio;
  return MediaKind::kFile;
}

Tick TickOf(bool fromMe, int64_t status) {
  if (!fromMe)
    return Tick::kNone;
  switch (status) {
    case kStatusRead:
    case kStatusPlayed:
      return Tick::kRead;
    case kStatusDelivered:
      return Tick::kDelivered;
    case kStatusSent:
      return Tick::kSent;
    default:
      return Tick::kNone;
  }
}

// Resets a statement when the reading of its rows ends, which ends its read transaction.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ~ResetOnExit() {
    if (statement_ != nullptr)
      sqlite3_reset(statement_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* statement_;
};

}  // namespace

// A statement prepared on first use and kept for the store's life; the first of its texts that
// prepares wins (older files lack a column or two).
class JidChatMessageStore::Query {
 public:
  Query(std::initializer_list<const char*> texts) : texts_(texts) {}

  // The statement, reset and unbound, ready for its parameters; null when no text prepares,
  // with SQLite's reason in *error.
  sqlite3_stmt* Get(sqlite3* db, std::string* why) {
    if (statement_ == nullptr && !failed_) {
      for (const char* text : texts_) {
        statement_ = PrepareStatement(db, text, &prepareError_);
        if (statement_ != nullptr)
          break;
      }
      failed_ = statement_ == nullptr;
    }
    if (statement_ == nullptr) {
      if (why != nullptr)
        *why = prepareError_;
      return nullptr;
    }
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    return statement_.get();
  }

 private:
  std::vector<const char*> texts_;
  Statement statement_;
  bool failed_ = false;
  std::string prepareError_;
};

struct JidChatMessageStore::Queries {
  Query after{kAfterQuery};
  Query before{kBeforeQuery};
  Query byId{kByIdQuery};
  Query existsBefore{kExistsBeforeQuery};
  Query existsAfter{kExistsAfterQuery};
  Query key{kKeyQuery};
  Query date{kDateQuery};
  Query count{kCountQuery};
  Query chats{kChatsQuery};
  Query chat{kChatQuery};
  Query media{kMediaQueries[0], kMediaQueries[1], kMediaQueries[2]};
  Query chatMedia{kChatMediaQueries[0], kChatMediaQueries[1], kChatMediaQueries[2]};
  Query quote{kQuoteQuery};
  Query reactions{kReactionsQuery};
  Query system{kSystemQuery};
  Query participants{kParticipantsQuery};
  Query numberChange{kNumberChangeQuery};
  Query receipts{kReceiptsQuery};
  Query search{kSearchQuery};
  Query searchChat{kSearchChatQuery};
};

JidChatMessageStore::JidChatMessageStore(Database db, BackupFiles files, ContactNames contacts)
    : db_(std::move(db)),
      files_(std::move(files)),
      contacts_(std::make_unique<ContactNames>(std::move(contacts))),
      queries_(std::make_unique<Queries>()) {}

// The statements go before the connection (queries_ is declared after db_).
JidChatMessageStore::~JidChatMessageStore() = default;

void JidChatMessageStore::Fail(std::string* error, std::string_view what) const {
  if (error != nullptr && error->empty()) {
    *error = "reading " + files_.messageDatabase.string() + ": " + std::string(what);
  }
}

sqlite3_stmt* JidChatMessageStore::Required(Query& query, std::string* error) {
  std::string why;
  sqlite3_stmt* statement = query.Get(db_.get(), &why);
  if (statement == nullptr)
    Fail(error, why);
  return statement;
}

bool JidChatMessageStore::Finished(int step, std::string* error) {
  if (step == SQLITE_DONE || step == SQLITE_ROW)
    return true;
  Fail(error, sqlite3_errmsg(db_.get()));
  return false;
}

Person JidChatMessageStore::SenderOf(bool fromMe, std::string_view senderJid,
                                     std::string_view chatJid, bool group) const {
  if (fromMe)
    return Person();
  // In a one-to-one chat the other person's messages carry no sender: it is the chat's.
  if (senderJid.empty() && !group)
    return contacts_->Label(chatJid);
  return contacts_->Label(senderJid);
}

Message JidChatMessageStore::ReadMessage(sqlite3_stmt* row, size_t textBytes) const {
  Message message;
  message.rowId = sqlite3_column_int64(row, kRowId);
  message.chatId = sqlite3_column_int64(row, kChatId);
  message.key = {sqlite3_column_int64(row, kSortId), message.rowId};
  message.type = sqlite3_column_int64(row, kType);
  message.kind = KindOfType(message.type);
  message.fromMe = sqlite3_column_int64(row, kFromMe) == 1;
  const std::string chatJid = ColumnString(row, kChatJid);
  message.sender = SenderOf(message.fromMe, ColumnString(row, kSenderJid), chatJid,
                            IsGroup(chatJid, sqlite3_column_int64(row, kChatJidType)));
  message.timestampMs = OptionalInt(row, kTimestamp);
  message.status = sqlite3_column_int64(row, kStatus);
  message.tick = TickOf(message.fromMe, message.status);
  message.text = ColumnStringCut(row, kText, textBytes, &message.textCut);
  return message;
}

std::optional<Media> JidChatMessageStore::ReadMedia(sqlite3_stmt* row, int first,
                                                    int64_t type) const {
  Media media;
  media.relativePath = ColumnString(row, first);
  media.mimeType = ColumnString(row, first + 1);
  media.fileName = ColumnString(row, first + 2);
  if (media.fileName.empty())
    media.fileName = media.relativePath.substr(media.relativePath.rfind('/') + 1);
  media.sizeBytes = sqlite3_column_int64(row, first + 3);
  media.width = sqlite3_column_int64(row, first + 4);
  media.height = sqlite3_column_int64(row, first + 5);
  media.caption = ColumnString(row, first + 6);
  media.durationSeconds = sqlite3_column_int64(row, first + 7);
  media.kind = MediaKindOf(type, media.mimeType);
  if (media.relativePath.empty()) {
    // Never downloaded to the phone: nothing to look for.
    media.file.state = MediaPathState::kMissing;
  } else {
    media.file = ResolveMediaPath(files_.deviceFolder, media.relativePath);
  }
  return media;
}

void JidChatMessageStore::AddDetails(Message& message, std::string_view chatJid, bool group) {
  sqlite3* db = db_.get();
  // Each of these tables may be missing from a database: then that part stays empty.
  if (message.type != kTypeText && message.kind != MessageKind::kSystem &&
      message.kind != MessageKind::kDeleted) {
    if (sqlite3_stmt* row = queries_->media.Get(db, nullptr)) {
      ResetOnExit reset(row);
      sqlite3_bind_int64(row, 1, message.rowId);
      if (sqlite3_step(row) == SQLITE_ROW) {
        message.media = ReadMedia(row, 0, message.type);
        message.kind = MessageKind::kMedia;
      }
    }
  }
  if (sqlite3_stmt* row = queries_->quote.Get(db, nullptr)) {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, message.rowId);
    if (sqlite3_step(row) == SQLITE_ROW) {
      Quote quote;
      quote.fromMe = sqlite3_column_int64(row, 0) == 1;
      quote.sender = SenderOf(quote.fromMe, ColumnString(row, 1), chatJid, group);
      quote.type = sqlite3_column_int64(row, 2);
      bool cut = false;
      quote.text = ColumnStringCut(row, 3, ChatStore::kQuoteTextBytes, &cut);
      quote.originalRowId = OptionalInt(row, 4);
      message.quote = std::move(quote);
    }
  }
  if (sqlite3_stmt* row = queries_->reactions.Get(db, nullptr)) {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, message.rowId);
    while (sqlite3_step(row) == SQLITE_ROW) {
      std::string emoji = ColumnString(row, 0);
      // An empty reaction is one that was taken back.
      if (emoji.empty())
        continue;
      const bool fromMe = sqlite3_column_int64(row, 1) == 1;
      message.reactions.push_back(
          {std::move(emoji), fromMe, SenderOf(fromMe, ColumnString(row, 2), chatJid, group)});
    }
  }
  if (message.kind != MessageKind::kSystem)
    return;
  SystemEvent event;
  event.text = message.text;
  if (sqlite3_stmt* row = queries_->system.Get(db, nullptr)) {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, message.rowId);
    if (sqlite3_step(row) == SQLITE_ROW)
      event.action = sqlite3_column_int64(row, 0);
  }
  if (sqlite3_stmt* row = queries_->participants.Get(db, nullptr)) {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, message.rowId);
    while (sqlite3_step(row) == SQLITE_ROW)
      event.participants.push_back(contacts_->Label(ColumnString(row, 0)));
  }
  if (sqlite3_stmt* row = queries_->numberChange.Get(db, nullptr)) {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, message.rowId);
    if (sqlite3_step(row) == SQLITE_ROW) {
      event.oldNumber = contacts_->Label(ColumnString(row, 0));
      event.newNumber = contacts_->Label(ColumnString(row, 1));
    }
  }
  message.system = std::move(event);
}

bool JidChatMessageStore::ReadRows(Query& query, int64_t chatId, MessageKey key, size_t limit,
                                   std::vector<Message>* out, std::string* error) {
  sqlite3_stmt* row = Required(query, error);
  if (row == nullptr)
    return false;
  ResetOnExit reset(row);
  sqlite3_bind_int64(row, 1, chatId);
  sqlite3_bind_int64(row, 2, key.sortId);
  sqlite3_bind_int64(row, 3, key.rowId);
  sqlite3_bind_int64(row, 4, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(row)) == SQLITE_ROW)
    out->push_back(ReadMessage(row, kPageTextBytes));
  return Finished(step, error);
}

bool JidChatMessageStore::Exists(Query& query, int64_t chatId, MessageKey key, std::string* error) {
  sqlite3_stmt* row = Required(query, error);
  if (row == nullptr)
    return false;
  ResetOnExit reset(row);
  sqlite3_bind_int64(row, 1, chatId);
  sqlite3_bind_int64(row, 2, key.sortId);
  sqlite3_bind_int64(row, 3, key.rowId);
  const int step = sqlite3_step(row);
  if (!Finished(step, error))
    return false;
  return step == SQLITE_ROW && sqlite3_column_int64(row, 0) != 0;
}

void JidChatMessageStore::Decorate(MessagePage& page) {
  std::string chatJid;
  bool group = false;
  if (!page.messages.empty())
    ChatJid(page.messages.front().chatId, &chatJid, &group);
  for (Message& message : page.messages)
    AddDetails(message, chatJid, group);
}

bool JidChatMessageStore::ChatJid(int64_t chatId, std::string* jid, bool* group) {
  sqlite3_stmt* row = queries_->chat.Get(db_.get(), nullptr);
  if (row == nullptr)
    return false;
  ResetOnExit reset(row);
  sqlite3_bind_int64(row, 1, chatId);
  if (sqlite3_step(row) != SQLITE_ROW)
    return false;
  *jid = ColumnString(row, 1);
  *group = IsGroup(*jid, sqlite3_column_int64(row, 2));
  return true;
}

// The page on one side of `key`, in chat order: one more row is read than the page holds, to
// know whether there are more on that side; the other side is asked past the page's far end.
MessagePage JidChatMessageStore::PageBeside(int64_t chatId, MessageKey key, size_t size, bool after,
                                            std::string* error) {
  size = std::max<size_t>(size, 1);
  MessagePage page;
  if (!ReadRows(after ? queries_->after : queries_->before, chatId, key, size + 1, &page.messages,
                error)) {
    return page;
  }
  const bool more = page.messages.size() > size;
  page.messages.resize(std::min(page.messages.size(), size));
  if (!after)
    std::reverse(page.messages.begin(), page.messages.end());
  // Nothing on that side of the key: whatever there is lies on the other, the key's own message
  // included.
  MessageKey edge = key;
  if (!page.messages.empty())
    edge = after ? page.messages.front().key : page.messages.back().key;
  else if (after && key.rowId != INT64_MAX)
    edge.rowId = key.rowId + 1;
  else if (!after && key.rowId != INT64_MIN)
    edge.rowId = key.rowId - 1;
  if (after) {
    page.moreAfter = more;
    page.moreBefore = Exists(queries_->existsBefore, chatId, edge, error);
  } else {
    page.moreBefore = more;
    page.moreAfter = Exists(queries_->existsAfter, chatId, edge, error);
  }
  Decorate(page);
  return page;
}

MessagePage JidChatMessageStore::PageAfter(int64_t chatId, MessageKey key, size_t size,
                                           std::string* error) {
  return PageBeside(chatId, key, size, /*after=*/true, error);
}

MessagePage JidChatMessageStore::PageBefore(int64_t chatId, MessageKey key, size_t size,
                                            std::string* error) {
  return PageBeside(chatId, key, size, /*after=*/false, error);
}

MessagePage JidChatMessageStore::FirstPage(int64_t chatId, size_t size, std::string* error) {
  return PageAfter(chatId, kBeforeAll, size, error);
}

MessagePage JidChatMessageStore::LastPage(int64_t chatId, size_t size, std::string* error) {
  return PageBefore(chatId, kAfterAll, size, error);
}

MessagePage JidChatMessageStore::PageAround(int64_t chatId, MessageKey anchor, size_t size,
                                            std::string* error) {
  size = std::max<size_t>(size, 1);
  MessagePage page;
  std::vector<Message> before;  // newest first
  std::vector<Message> from;    // the anchor and what follows
  // The anchor's own key is included by starting just below it: row ids are whole numbers.
  const MessageKey justBelow{anchor.sortId, anchor.rowId - 1};
  if (!ReadRows(queries_->before, chatId, anchor, size + 1, &before, error) ||
      !ReadRows(queries_->after, chatId, justBelow, size + 1, &from, error)) {
    return page;
  }
  // The anchor in the middle where both sides have enough; otherwise the page is filled from
  // the side that has more.
  const size_t half = (size - 1) / 2;
  const size_t takeFrom = std::min(from.size(), size - std::min(before.size(), half));
  const size_t takeBefore = std::min(before.size(), size - takeFrom);
  page.moreBefore = before.size() > takeBefore;
  page.moreAfter = from.size() > takeFrom;
  page.messages.reserve(takeBefore + takeFrom);
  for (size_t i = takeBefore; i > 0; --i)
    page.messages.push_back(std::move(before[i - 1]));
  for (size_t i = 0; i < takeFrom; ++i)
    page.messages.push_back(std::move(from[i]));
  if (takeFrom > 0 && page.messages[takeBefore].key == anchor)
    page.anchor = takeBefore;
  Decorate(page);
  return page;
}

MessagePage JidChatMessageStore::PageAroundMessage(int64_t chatId, int64_t messageRowId,
                                                   size_t size, std::string* error) {
  sqlite3_stmt* row = Required(queries_->key, error);
  if (row == nullptr)
    return MessagePage();
  MessageKey anchor;
  {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, messageRowId);
    const int step = sqlite3_step(row);
    if (!Finished(step, error) || step != SQLITE_ROW ||
        sqlite3_column_type(row, 1) != SQLITE_INTEGER || sqlite3_column_int64(row, 1) != chatId) {
      return MessagePage();
    }
    anchor = {sqlite3_column_int64(row, 0), messageRowId};
  }
  return PageAround(chatId, anchor, size, error);
}

MessagePage JidChatMessageStore::PageAroundDate(int64_t chatId, int64_t millis, size_t size,
                                                std::string* error) {
  sqlite3_stmt* row = Required(queries_->date, error);
  if (row == nullptr)
    return MessagePage();
  MessageKey anchor;
  {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, chatId);
    sqlite3_bind_int64(row, 2, millis);
    const int step = sqlite3_step(row);
    if (!Finished(step, error))
      return MessagePage();
    // After the last message: the chat's end.
    if (step != SQLITE_ROW)
      return LastPage(chatId, size, error);
    anchor = {sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1)};
  }
  return PageAround(chatId, anchor, size, error);
}

std::optional<Message> JidChatMessageStore::Details(int64_t messageRowId, std::string* error) {
  sqlite3_stmt* row = Required(queries_->byId, error);
  if (row == nullptr)
    return std::nullopt;
  std::optional<Message> message;
  std::string chatJid;
  bool group = false;
  {
    ResetOnExit reset(row);
    sqlite3_bind_int64(row, 1, messageRowId);
    const int step = sqlite3_step(row);
    if (!Finished(step, error) || step != SQLITE_ROW)
      return std::nullopt;
    message = ReadMessage(row, SIZE_MAX);
    chatJid = ColumnString(row, kChatJid);
    group = IsGroup(chatJid, sqlite3_column_int64(row, kChatJidType));
  }
  AddDetails(*message, chatJid, group);
  if (message->fromMe && group) {
    if (sqlite3_stmt* receipts = queries_->receipts.Get(db_.get(), nullptr)) {
      ResetOnExit reset(receipts);
      sqlite3_bind_int64(receipts, 1, messageRowId);
      if (sqlite3_step(receipts) == SQLITE_ROW) {
        message->receipts =
            Receipts{sqlite3_column_int64(receipts, 0), sqlite3_column_int64(receipts, 1),
                     sqlite3_column_int64(receipts, 2)};
      }
    }
  }
  return message;
}

MediaPage JidChatMessageStore::ChatMedia(int64_t chatId, std::optional<int64_t> before, size_t size,
                                         std::string* error) {
  size = std::max<size_t>(size, 1);
  MediaPage page;
  sqlite3_stmt* row = Required(queries_->chatMedia, error);
  if (row == nullptr)
    return page;
  ResetOnExit reset(row);
  sqlite3_bind_int64(row, 1, chatId);
  sqlite3_bind_int64(row, 2, before.value_or(INT64_MAX));
  sqlite3_bind_int64(row, 3, static_cast<int64_t>(std::min<size_t>(size, INT64_MAX - 1) + 1));
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(row)) == SQLITE_ROW) {
    if (page.items.size() == size) {
      page.nextBefore = page.items.back().messageRowId;
      break;
    }
    MediaEntry entry;
    entry.messageRowId = sqlite3_column_int64(row, 0);
    entry.key = {sqlite3_column_int64(row, 9), entry.messageRowId};
    entry.fromMe = sqlite3_column_int64(row, 10) == 1;
    entry.timestampMs = OptionalInt(row, 11);
    entry.media = *ReadMedia(row, 1, sqlite3_column_int64(row, 12));
    page.items.push_back(std::move(entry));
  }
  Finished(step, error);
  return page;
}

std::vector<ChatSummary> JidChatMessageStore::Chats(std::string_view filter, std::string* error) {
  std::vector<ChatSummary> chats;
  sqlite3_stmt* row = Required(queries_->chats, error);
  if (row == nullptr)
    return chats;
  // A filter is read as a number only when it looks like one, so that "Team 2" does not find
  // every chat whose number has a 2.
  const bool numberFilter = std::all_of(filter.begin(), filter.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == ' ' || c == '-' || c == '(' || c == ')' ||
           c == '.';
  });
  const std::string filterDigits = numberFilter ? DigitsOf(filter) : std::string();
  {
    ResetOnExit reset(row);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(row)) == SQLITE_ROW) {
      ChatSummary chat;
      chat.id = sqlite3_column_int64(row, 0);
      chat.jid = ColumnString(row, 1);
      if (IsStatusJid(chat.jid))
        continue;
      chat.group = IsGroup(chat.jid, sqlite3_column_int64(row, 2));
      const Person person = contacts_->Label(chat.jid);
      if (chat.group) {
        chat.name = ColumnString(row, 3);
      } else {
        chat.name = !person.name.empty() ? person.name : ColumnString(row, 3);
        chat.number = person.number;
      }
      if (!filter.empty()) {
        const bool byName = FindNoCase(chat.name, filter) != std::string_view::npos;
        const bool byNumber =
            !filterDigits.empty() &&
            (DigitsOf(chat.number).find(filterDigits) != std::string::npos ||
             DigitsOf(chat.jid.substr(0, chat.jid.find('@'))).find(filterDigits) !=
                 std::string::npos);
        if (!byName && !byNumber)
          continue;
      }
      chats.push_back(std::move(chat));
    }
    if (!Finished(step, error))
      return chats;
  }
  for (ChatSummary& chat : chats) {
    if (sqlite3_stmt* count = Required(queries_->count, error)) {
      ResetOnExit reset(count);
      sqlite3_bind_int64(count, 1, chat.id);
      if (sqlite3_step(count) == SQLITE_ROW)
        chat.messageCount = sqlite3_column_int64(count, 0);
    }
    std::vector<Message> last;
    if (chat.messageCount > 0 && ReadRows(queries_->before, chat.id, kAfterAll, 1, &last, error) &&
        !last.empty()) {
      Message& message = last.front();
      if (message.text.size() > kPreviewTextBytes) {
        message.text.resize(Utf8Prefix(message.text, kPreviewTextBytes));
        message.textCut = true;
      }
      chat.last = std::move(message);
    }
  }
  // The most recent first; chats without messages after those with, newest chat first.
  std::stable_sort(chats.begin(), chats.end(), [](const ChatSummary& a, const ChatSummary& b) {
    const int64_t at = a.last && a.last->timestampMs ? *a.last->timestampMs : INT64_MIN;
    const int64_t bt = b.last && b.last->timestampMs ? *b.last->timestampMs : INT64_MIN;
    return at != bt ? at > bt : a.id > b.id;
  });
  return chats;
}

SearchResult JidChatMessageStore::Search(std::string_view query, std::optional<int64_t> chatId,
                                         size_t limit, std::string* error) {
  SearchResult result;
  if (query.empty())
    return result;
  sqlite3_stmt* row = Required(chatId ? queries_->searchChat : queries_->search, error);
  if (row == nullptr)
    return result;
  std::vector<int64_t> hitIds;
  {
    ResetOnExit reset(row);
    const std::string pattern = ContainsPattern(query);
    sqlite3_bind_text(row, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    if (chatId)
      sqlite3_bind_int64(row, 2, *chatId);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(row)) == SQLITE_ROW) {
      if (hitIds.size() < limit)
        hitIds.push_back(sqlite3_column_int64(row, 0));
      ++result.total;
    }
    if (!Finished(step, error))
      return result;
  }
  sqlite3_stmt* byId = Required(queries_->byId, error);
  if (byId == nullptr)
    return result;
  for (const int64_t id : hitIds) {
    Message message;
    {
      ResetOnExit reset(byId);
      sqlite3_bind_int64(byId, 1, id);
      if (sqlite3_step(byId) != SQLITE_ROW)
        continue;
      message = ReadMessage(byId, kPageTextBytes);
    }
    SearchHit hit;
    hit.chatId = message.chatId;
    hit.messageRowId = message.rowId;
    hit.key = message.key;
    hit.fromMe = message.fromMe;
    hit.sender = std::move(message.sender);
    hit.timestampMs = message.timestampMs;
    const size_t found = FindNoCase(message.text, query);
    if (found != std::string_view::npos) {
      hit.snippet =
          Snippet(message.text, found, query.size(), kSnippetContextBytes, &hit.matchOffset);
      hit.matchLength = query.size();
    } else {
      // The match lies past what a page carries of a huge text.
      hit.snippet = message.text.substr(0, Utf8Prefix(message.text, 2 * kSnippetContextBytes));
    }
    if (sqlite3_stmt* chat = queries_->chat.Get(db_.get(), nullptr)) {
      ResetOnExit reset(chat);
      sqlite3_bind_int64(chat, 1, hit.chatId);
      if (sqlite3_step(chat) == SQLITE_ROW) {
        const std::string jid = ColumnString(chat, 1);
        const Person person = contacts_->Label(jid);
        if (IsGroup(jid, sqlite3_column_int64(chat, 2)))
          hit.chatName = ColumnString(chat, 3);
        else
          hit.chatName = !person.name.empty() ? person.name : person.number;
        if (hit.chatName.empty())
          hit.chatName = jid;
      }
    }
    result.hits.push_back(std::move(hit));
  }
  return result;
}

}  // namespace ostrevan::report
