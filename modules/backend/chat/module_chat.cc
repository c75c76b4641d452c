// Export of a decrypted message database (the stream is described in module_chat.h).
#include "module_chat.h"

#include <glog/logging.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "exact_builder.h"
#include "fernhook/chat_queries.h"
#include "gantlet/utils.h"
#include "json_text.h"
#include "local_date.h"
#include "marrow/json_util.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/readonly_database.h"
#include "trim_blank.h"

namespace fernhook {
namespace {

using Json = AssJsonUtil;

// Result columns of the queries (fernhook/chat_queries.h).
enum MediaColumn {
  kMediaMessageRowId = 0,
  kMediaChatRowId,
  kMediaFilePath,
  kMediaFileLength,
  kMediaKeyTimestamp,
  kMediaWidth,
  kMediaHeight,
  kMediaMimeType,
  kMediaName,
  kMediaTransferred,
  kMediaCaption,
};
enum JidColumn { kJidId = 0, kJidUser, kJidType, kJidRawString };
enum ChatColumn {
  kChatId = 0,
  kChatJidRowId,
  kChatJidType,
  kChatRawString,
  kChatSubject,
  kChatCreatedTimestamp,
};
enum MessageColumn {
  kMessageId = 0,
  kMessageText,
  kMessageFromMe,
  kMessageStatus,
  kMessageTimestamp,
  kMessageReceivedTimestamp,
  kMessageType,
  kMessageSenderJidRowId,
};

// Message type of system notices, which the export leaves out.
constexpr int kSystemMessageType = 7;

// Stage totals of the two phases.
constexpr int kMediaStages = 3;
constexpr int kChatStages = 4;

// Pool chunk size: rapidjson's own. A larger chunk saves next to nothing on a big database (a
// chunk is one allocation among thousands of rows read) and costs a megabyte on every small one.
constexpr size_t kPoolChunkBytes = 64 * 1024;

const char* ColumnText(sqlite3_stmt* statement, int column) {
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

// A text column with all its bytes, for the texts people write (message texts, captions, group
// names): such a text may hold a NUL byte, which would end a C string there and lose the rest.
// Empty for NULL.
std::string_view ColumnView(sqlite3_stmt* statement, int column) {
  const char* text = ColumnText(statement, column);
  if (text == nullptr)
    return std::string_view();
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

bool ColumnIsNull(sqlite3_stmt* statement, int column) {
  return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

// The decimal value of a column as its text reads (strtoll: leading blanks, sign, digits,
// saturated); 0 for NULL. Integer columns take the direct path, which gives the same value
// without formatting the number first.
int64_t ColumnDecimal(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    default: {
      const char* text = ColumnText(statement, column);
      return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    }
  }
}

// As ColumnDecimal for integer members: saturated to the 32-bit range.
int ColumnDecimalInt(sqlite3_stmt* statement, int column) {
  return static_cast<int>(std::clamp<int64_t>(ColumnDecimal(statement, column), INT_MIN, INT_MAX));
}

std::string MillisValueToDate(int64_t millis) {
  return Utils::Convert1970GMTtoDate(millis / 1000);
}

using DateBuffer = std::array<char, LocalDateCache::kTextLength>;

// MillisToDate of a column: "" for NULL. The view refers to `buffer`.
std::string_view ColumnDate(sqlite3_stmt* statement, int column, LocalDateCache& dates,
                            DateBuffer& buffer) {
  if (ColumnIsNull(statement, column))
    return std::string_view();
  return dates.Convert1970GMTtoDate(ColumnDecimal(statement, column) / 1000, buffer);
}

// The row id a column names, when its text is exactly the decimal text of a 64-bit integer (the
// form the member names of `jids` and `mediaItems` have). A name lookup with any other text
// ("07", "7.0", "x") would find nothing.
bool ColumnRowId(sqlite3_stmt* statement, int column, int64_t* id) {
  const int type = sqlite3_column_type(statement, column);
  if (type == SQLITE_NULL)
    return false;
  if (type == SQLITE_INTEGER) {
    *id = sqlite3_column_int64(statement, column);
    return true;
  }
  const char* text = ColumnText(statement, column);
  if (text == nullptr)
    return false;
  const std::string_view view(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size())
    return false;
  char canonical[24];
  const auto formatted = std::to_chars(canonical, canonical + sizeof(canonical), value);
  if (std::string_view(canonical, formatted.ptr - canonical) != view)
    return false;
  *id = value;
  return true;
}

// Decimal text of a row id, the member name form of `jids` and `mediaItems`.
std::string_view RowIdName(int64_t id, char (&buffer)[24]) {
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), id);
  *result.ptr = '\0';
  return std::string_view(buffer, result.ptr - buffer);
}

void AddMember(rapidjson::Value& object, AssJsonUtil::Allocator& allocator, std::string_view name,
               rapidjson::Value& value) {
  rapidjson::Value key(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
  object.AddMember(key, value, allocator);
}

// "date" of a media item: the media key time stamp as a date unless it is blank or 0.
std::string MediaDate(sqlite3_stmt* statement, LocalDateCache& dates) {
  switch (sqlite3_column_type(statement, kMediaKeyTimestamp)) {
    case SQLITE_NULL:
      return std::string();
    case SQLITE_INTEGER: {
      const int64_t millis = sqlite3_column_int64(statement, kMediaKeyTimestamp);
      DateBuffer buffer;
      return millis != 0 ? std::string(dates.Convert1970GMTtoDate(millis / 1000, buffer))
                         : std::string();
    }
    default: {
      const char* raw = ColumnText(statement, kMediaKeyTimestamp);
      const std::string trimmed(TrimBlank(raw != nullptr ? raw : ""));
      if (trimmed.empty() || std::strtoll(trimmed.c_str(), nullptr, 10) == 0)
        return std::string();
      return ModuleChat::MillisToDate(trimmed.c_str());
    }
  }
}

// "format" when neither the path nor the name has an extension.
const char* FormatFromMimeType(const char* mimeType) {
  if (mimeType == nullptr)
    return "";
  if (std::strstr(mimeType, "audio/") != nullptr)
    return "mp3";
  if (std::strstr(mimeType, "video/") != nullptr)
    return "mp4";
  if (std::strstr(mimeType, "image/") != nullptr)
    return "jpg";
  return "";
}

// The parts of a media item (a row of kMediaQuery) that take more than a column.
class MediaItemReader {
 public:
  explicit MediaItemReader(const std::string& baseFolder)
      : baseFolder_(baseFolder),
        // Phone roots always use '/'; a local backup folder uses the platform separator. A base
        // folder containing the platform separator is local, and the '/' of the database's
        // relative paths is then turned into that separator. Where the platform separator is '/'
        // itself, as here, the replacement changes nothing, so phone and local paths come out
        // alike.
        separator_(Utils::GetPathSeperatorLine()[0]),
        localFolder_(baseFolder.find(separator_) != std::string::npos) {}

  // False for a row that is no media item (no length, or length 0).
  static bool IsItem(sqlite3_stmt* row) {
    return !ColumnIsNull(row, kMediaFileLength) && ColumnDecimal(row, kMediaFileLength) != 0;
  }

  // The events of the item in `row` to `out`, any rapidjson SAX handler; `date` as given.
  template <typename Handler>
  void Write(sqlite3_stmt* row, std::string_view date, Handler& out) {
    const char* filePath = ColumnText(row, kMediaFilePath);
    relativePath_.assign(filePath != nullptr ? filePath : "");
    path_.assign(baseFolder_).append(relativePath_);
    if (localFolder_) {
      std::replace(path_.begin(), path_.end(), '/', separator_);
      std::replace(relativePath_.begin(), relativePath_.end(), '/', separator_);
    }

    const char* mediaName = ColumnText(row, kMediaName);
    const std::string nameSource =
        mediaName != nullptr ? std::string(mediaName) : Utils::GetFileName(path_.c_str());
    const std::string name = Utils::GetFileNameWithoutExt(nameSource.c_str());

    const char* format = Utils::GetFilePostfix(relativePath_.c_str());
    if (*format == '\0')
      format = Utils::GetFilePostfix(nameSource.c_str());
    if (*format == '\0')
      format = FormatFromMimeType(ColumnText(row, kMediaMimeType));

    out.StartObject();
    StaticKey(out, "date");
    CopiedString(out, date);
    StaticKey(out, "relativePath");
    CopiedString(out, std::string_view(relativePath_));
    StaticKey(out, "path");
    CopiedString(out, std::string_view(path_));
    StaticKey(out, "format");
    CopiedString(out, format);
    StaticKey(out, "size");
    out.Int64(ColumnDecimal(row, kMediaFileLength));
    StaticKey(out, "name");
    CopiedString(out, std::string_view(name));
    StaticKey(out, "chat_id");
    out.Int64(sqlite3_column_int64(row, kMediaChatRowId));
    StaticKey(out, "id");
    out.Int64(sqlite3_column_int64(row, kMediaMessageRowId));
    StaticKey(out, "title");
    CopiedString(out, ColumnView(row, kMediaCaption));
    StaticKey(out, "mine_type");
    CopiedString(out, ColumnText(row, kMediaMimeType));
    StaticKey(out, "transferred");
    out.Int(ColumnDecimalInt(row, kMediaTransferred));
    StaticKey(out, "width");
    CopiedString(out, ColumnText(row, kMediaWidth));
    StaticKey(out, "height");
    CopiedString(out, ColumnText(row, kMediaHeight));
    out.EndObject(13);
  }

 private:
  const std::string& baseFolder_;
  const char separator_;
  const bool localFolder_;
  std::string relativePath_;
  std::string path_;
};

}  // namespace

void StageOutput::SendStageWritten(int stage, int stageTotal, int status, int type,
                                   const std::function<void(JsonText&)>& writeResult) {
  JsonText text;
  text.Clear();
  writeResult(text);
  SendStageJson(stage, stageTotal, status, type, text.Text());
}

void StageOutput::SendStageJson(int stage, int stageTotal, int status, int type,
                                std::string_view resultJson) {
  rapidjson::Document result;
  result.Parse(resultJson.data(), resultJson.size());
  SendStage(stage, stageTotal, status, type, result);
}

ModuleChat::ModuleChat(std::string folder, std::string databasePath)
    : baseFolder(std::move(folder)),
      dbPath(std::move(databasePath)),
      allocator(kPoolChunkBytes),
      mediaItems(rapidjson::kObjectType) {}

ModuleChat::~ModuleChat() {
  CloseDatabase();
}

std::string ModuleChat::MillisToDate(const char* millis) {
  if (millis == nullptr)
    return std::string();
  return MillisValueToDate(std::strtoll(millis, nullptr, 10));
}

bool ModuleChat::OpenDatabase() {
  CloseDatabase();
  if (dbPath.empty())
    return false;
  // The file comes from a phone: read-only and defensive, so that its schema cannot make us run
  // functions with side effects or change the file; the path is never read as a URI.
  // Opening is lazy: a file that is no database (or one still encrypted) opens, and each reading
  // step then finds nothing to prepare, which gives the stream of an empty database.
  db = ostrevan::OpenReadOnlyDatabase(dbPath, nullptr);
  if (db == nullptr)
    return false;
  // SQLite's default page cache (2 MiB) is kept on purpose. The per-chat message query seeks
  // through the whole message table, so most messages cost a read of a page from the file, but a
  // larger cache does not pay: on a million messages a 48 MiB one saved about 0.25 s of system
  // time in reads and cost about 0.7 s of user time in finding and replacing its own pages.
  return true;
}

void ModuleChat::CloseDatabase() {
  messageQuery.reset();
  messageQueryFailed = false;
  db.reset();
}

ModuleChat::StatementHandle ModuleChat::Prepare(const char* sql, const char* table) const {
  if (db == nullptr)
    return StatementHandle();
  std::string error;
  StatementHandle statement = ostrevan::PrepareStatement(db.get(), sql, &error);
  if (statement == nullptr) {
    // The export goes on without this step, as it must; without this record a person would see
    // only an export with nothing in it and no reason why.
    LOG(WARNING) << "chat export: cannot read table " << table << " of " << dbPath << ": " << error;
  }
  return statement;
}

bool ModuleChat::LoadMediaList() {
  if (!OpenDatabase())
    return false;
  const bool read = ReadMediaItems();
  CloseDatabase();
  return read;
}

bool ModuleChat::ReadMediaItems() {
  StatementHandle query = Prepare(kMediaQuery, "message_media");
  if (query == nullptr)
    return false;
  sqlite3_stmt* row = query.get();
  MediaItemReader reader(baseFolder);
  char nameBuffer[24];
  while (sqlite3_step(row) == SQLITE_ROW) {
    if (!MediaItemReader::IsItem(row))
      continue;
    rapidjson::Value item;
    ExactBuilder(allocator).Build(
        [&](ExactBuilder::Document& out) { reader.Write(row, MediaDate(row, dates), out); }, &item);
    AddMember(mediaItems, allocator,
              RowIdName(sqlite3_column_int64(row, kMediaMessageRowId), nameBuffer), item);
  }
  return true;
}

void ModuleChat::ReadJids() {
  jids.clear();
  StatementHandle query = Prepare(kJidQuery, "jid");
  if (query == nullptr)
    return;
  sqlite3_stmt* row = query.get();
  while (sqlite3_step(row) == SQLITE_ROW) {
    const char* rawString = ColumnText(row, kJidRawString);
    if (rawString == nullptr || *rawString == '\0')
      continue;
    const char* user = ColumnText(row, kJidUser);
    jids.try_emplace(sqlite3_column_int64(row, kJidId),
                     Jid{rawString, user != nullptr ? user : ""});
  }
}

void ModuleChat::ReadChats() {
  StatementHandle query = Prepare(kChatQuery, "chat");
  if (query == nullptr)
    return;
  sqlite3_stmt* row = query.get();

  while (sqlite3_step(row) == SQLITE_ROW) {
    if (ColumnIsNull(row, kChatCreatedTimestamp))
      continue;
    const char* rawString = ColumnText(row, kChatRawString);
    if (rawString == nullptr)
      continue;
    const std::string_view jid(rawString);
    if (jid.starts_with("status@") || jid.ends_with("@status"))
      continue;

    chats.push_back(Chat{.id = sqlite3_column_int64(row, kChatId),
                         .name = std::string(ColumnView(row, kChatSubject)),
                         .jidRowId = sqlite3_column_int64(row, kChatJidRowId),
                         .jid = rawString,
                         .jidType = ColumnDecimalInt(row, kChatJidType),
                         .createdDate = MillisToDate(ColumnText(row, kChatCreatedTimestamp))});
  }
}

bool ModuleChat::PrepareMessageQuery() {
  if (messageQuery == nullptr && !messageQueryFailed) {
    messageQuery = Prepare(kMessageQuery, "message");
    messageQueryFailed = messageQuery == nullptr;
  }
  return messageQuery != nullptr;
}

std::unordered_map<int64_t, std::string> ModuleChat::MediaDatesFromMessages(
    const std::unordered_set<int64_t>& undated) {
  // A message gives its date only when its chat is exported. Chats are read in export order,
  // so the first position of a chat id is where its messages would be read.
  std::unordered_map<int64_t, size_t> chatPosition;
  for (const Chat& chat : chats)
    chatPosition.emplace(chat.id, chatPosition.size());

  // Only a table without an integer primary key can hold two messages under one row id; the
  // one the chat-by-chat read would meet first wins: the earlier chat, then the lower sort id.
  struct Source {
    size_t chat;
    int64_t sortId;
    std::string date;
  };
  std::unordered_map<int64_t, Source> sources;
  StatementHandle query = Prepare(kMediaMessageQuery, "message");
  sqlite3_stmt* row = query.get();
  DateBuffer buffer;
  while (row != nullptr && sqlite3_step(row) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(row, 0);
    if (undated.find(id) == undated.end())
      continue;
    // The message query binds the chat id as an integer: only a number equal to it matches.
    int64_t chatId = 0;
    switch (sqlite3_column_type(row, 1)) {
      case SQLITE_INTEGER:
        chatId = sqlite3_column_int64(row, 1);
        break;
      case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(row, 1);
        chatId = static_cast<int64_t>(value);
        if (static_cast<double>(chatId) != value)
          continue;
        break;
      }
      default:
        continue;
    }
    const auto chat = chatPosition.find(chatId);
    if (chat == chatPosition.end())
      continue;
    const int messageType = ColumnDecimalInt(row, 3);
    if (messageType == 0 || (!ColumnIsNull(row, 3) && messageType == kSystemMessageType))
      continue;
    const std::string_view date = ColumnDate(row, 2, dates, buffer);
    if (date.empty())
      continue;
    const Source candidate{chat->second, sqlite3_column_int64(row, 4), std::string(date)};
    const auto [found, added] = sources.try_emplace(id, candidate);
    if (!added && std::pair(candidate.chat, candidate.sortId) <
                      std::pair(found->second.chat, found->second.sortId)) {
      found->second = candidate;
    }
  }
  std::unordered_map<int64_t, std::string> result;
  for (auto& [id, source] : sources)
    result.emplace(id, std::move(source.date));
  return result;
}

int64_t ModuleChat::WriteMessages(int64_t chatId, JsonText& out) {
  if (!PrepareMessageQuery())
    return -1;
  sqlite3_stmt* row = messageQuery.get();
  sqlite3_reset(row);
  sqlite3_bind_int64(row, 1, chatId);

  out.StartArray();
  int64_t count = 0;
  char nameBuffer[24];
  DateBuffer dateBuffer;
  while (sqlite3_step(row) == SQLITE_ROW) {
    ++progress.messageRowsRead;
    const int messageType = ColumnDecimalInt(row, kMessageType);
    if (!ColumnIsNull(row, kMessageType) && messageType == kSystemMessageType)
      continue;

    out.StartObject();
    int64_t senderId = 0;
    if (ColumnRowId(row, kMessageSenderJidRowId, &senderId)) {
      const auto found = jids.find(senderId);
      if (found != jids.end()) {
        StaticKey(out, "member_jid");
        CopiedString(out, std::string_view(found->second.jid));
        StaticKey(out, "member_push_name");
        CopiedString(out, std::string_view(found->second.user));
      }
    }

    const int64_t messageId = sqlite3_column_int64(row, kMessageId);
    std::string_view mediaItem;
    if (messageType != 0 && mediaIds.Contains(messageId))
      mediaItem = RowIdName(messageId, nameBuffer);

    StaticKey(out, "status");
    out.Int(ColumnDecimalInt(row, kMessageStatus));
    StaticKey(out, "text");
    CopiedString(out, ColumnView(row, kMessageText));
    StaticKey(out, "message_type");
    out.Int(messageType);
    StaticKey(out, "is_from_me");
    out.Int(sqlite3_column_int(row, kMessageFromMe));
    StaticKey(out, "media_item");
    CopiedString(out, mediaItem);
    StaticKey(out, "date");
    CopiedString(out, ColumnDate(row, kMessageTimestamp, dates, dateBuffer));
    StaticKey(out, "received_date");
    CopiedString(out, ColumnDate(row, kMessageReceivedTimestamp, dates, dateBuffer));
    StaticKey(out, "session_id");
    out.Int64(chatId);
    out.EndObject();
    ++count;
  }
  out.EndArray();
  ++progress.chatsRead;
  return count;
}

void ModuleChat::ExportDatabase(StageOutput& output) {
  const rapidjson::Value empty(rapidjson::kObjectType);
  if (OpenDatabase()) {
    // Each step reads nothing when its query does not prepare (a table missing in an older
    // layout), and the stream goes on without it.
    StatementHandle mediaQuery = Prepare(kMediaQuery, "message_media");
    sqlite3_stmt* mediaRow = mediaQuery.get();
    // The media map goes out first, but an item without a date of its own takes its message's:
    // the rows are read twice, once for the ids (and which items lack a date) and once to write
    // them, so that only those dates are held in between, not the map.
    int mediaCount = 0;
    // Every item's id and whether it lacks a date, in query order.
    std::vector<std::pair<int64_t, bool>> items;
    while (mediaRow != nullptr && sqlite3_step(mediaRow) == SQLITE_ROW) {
      if (!MediaItemReader::IsItem(mediaRow))
        continue;
      ++mediaCount;
      items.emplace_back(sqlite3_column_int64(mediaRow, kMediaMessageRowId),
                         MediaDate(mediaRow, dates).empty());
    }
    // The date goes to the first item of a repeated id, the one a name lookup finds.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_set<int64_t> undated;
    std::vector<int64_t> ids;
    ids.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0 && items[i].first == items[i - 1].first)
        continue;
      ids.push_back(items[i].first);
      if (items[i].second)
        undated.insert(items[i].first);
    }
    items = {};
    mediaIds = RowIdSet(std::move(ids));
    ReadJids();
    ReadChats();
    // The message query is prepared (and its failure logged) only when some chat needs it.
    std::unordered_map<int64_t, std::string> messageDates;
    if (!undated.empty() && !chats.empty() && PrepareMessageQuery())
      messageDates = MediaDatesFromMessages(undated);

    rapidjson::Value count(rapidjson::kObjectType);
    Json::AddJsonDictIntValue(count, allocator, "count", mediaCount);
    output.SendStage(1, kMediaStages, kStatusStage, kTypeMedia, count);
    // The largest single text of the export: written where the output wants it, so that it is
    // not held twice.
    output.SendStageWritten(2, kMediaStages, kStatusStage, kTypeMedia, [&](JsonText& out) {
      out.StartObject();
      if (mediaRow != nullptr) {
        sqlite3_reset(mediaRow);
        MediaItemReader reader(baseFolder);
        std::unordered_set<int64_t> written;
        char nameBuffer[24];
        while (sqlite3_step(mediaRow) == SQLITE_ROW) {
          if (!MediaItemReader::IsItem(mediaRow))
            continue;
          const int64_t id = sqlite3_column_int64(mediaRow, kMediaMessageRowId);
          const std::string_view name = RowIdName(id, nameBuffer);
          out.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
          std::string date = MediaDate(mediaRow, dates);
          const auto fromMessage = messageDates.find(id);
          if (date.empty() && fromMessage != messageDates.end() && written.insert(id).second)
            date = fromMessage->second;
          reader.Write(mediaRow, date, out);
        }
      }
      out.EndObject();
    });
    mediaQuery.reset();
    output.SendStage(3, kMediaStages, kStatusStage, kTypeMedia, empty);

    count.SetObject();
    Json::AddJsonDictIntValue(count, allocator, "count", static_cast<int>(chats.size()));
    output.SendStage(1, kChatStages, kStatusStage, kTypeChat, count);
    JsonText text;
    JsonText chatText;
    for (const Chat& chat : chats) {
      // The messages are read first: the chat's object ends with their number.
      text.Clear();
      const int64_t messages = WriteMessages(chat.id, text);
      JsonText& out = chatText;
      out.Clear();
      out.StartObject();
      StaticKey(out, "id");
      out.Int64(chat.id);
      StaticKey(out, "name");
      CopiedString(out, std::string_view(chat.name));
      StaticKey(out, "jid_row_id");
      out.Int64(chat.jidRowId);
      StaticKey(out, "jid");
      CopiedString(out, std::string_view(chat.jid));
      StaticKey(out, "jid_type");
      out.Int(chat.jidType);
      StaticKey(out, "is_group");
      out.Int(chat.jidType == 1 ? 1 : 0);
      StaticKey(out, "created_date");
      CopiedString(out, std::string_view(chat.createdDate));
      // Without a message query there is no number to give.
      if (messages >= 0) {
        StaticKey(out, "message_count");
        out.Int64(messages);
      }
      out.EndObject();
      output.SendStageJson(2, kChatStages, kStatusStage, kTypeChat, chatText.Text());
      if (messages > 0)
        output.SendStageJson(3, kChatStages, kStatusStage, kTypeChat, text.Text());
      output.SendStage(4, kChatStages, kStatusStage, kTypeChat, empty);
    }
    messageQuery.reset();
  }
  output.SendStage(0, 0, kStatusSuccess, kTypeChat, empty);
}

}  // namespace fernhook
