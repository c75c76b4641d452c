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

// Pool chunk size: large enough that a big database needs few chunk allocations.
constexpr size_t kPoolChunkBytes = 1 << 20;

const char* ColumnText(sqlite3_stmt* statement, int column) {
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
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

}  // namespace

ModuleChat::ModuleChat(std::string folder, std::string databasePath)
    : baseFolder(std::move(folder)),
      dbPath(std::move(databasePath)),
      allocator(kPoolChunkBytes),
      jids(rapidjson::kObjectType),
      chats(rapidjson::kArrayType),
      mediaItems(rapidjson::kObjectType),
      chatAllocator(kPoolChunkBytes) {}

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
  return db != nullptr;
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

  // Phone roots always use '/'; a local backup folder uses the platform separator. A base
  // folder containing the platform separator is local, and the '/' of the database's relative
  // paths is then turned into that separator. Where the platform separator is '/' itself, as
  // here, the replacement changes nothing, so phone and local paths come out alike.
  const char separator = Utils::GetPathSeperatorLine()[0];
  const bool localFolder = baseFolder.find(separator) != std::string::npos;

  std::string relativePath;
  std::string path;
  char nameBuffer[24];
  while (sqlite3_step(row) == SQLITE_ROW) {
    if (ColumnIsNull(row, kMediaFileLength) || ColumnDecimal(row, kMediaFileLength) == 0)
      continue;

    const char* filePath = ColumnText(row, kMediaFilePath);
    relativePath.assign(filePath != nullptr ? filePath : "");
    path.assign(baseFolder).append(relativePath);
    if (localFolder) {
      std::replace(path.begin(), path.end(), '/', separator);
      std::replace(relativePath.begin(), relativePath.end(), '/', separator);
    }

    const char* mediaName = ColumnText(row, kMediaName);
    const std::string nameSource =
        mediaName != nullptr ? std::string(mediaName) : Utils::GetFileName(path.c_str());
    const std::string name = Utils::GetFileNameWithoutExt(nameSource.c_str());

    const char* format = Utils::GetFilePostfix(relativePath.c_str());
    if (*format == '\0')
      format = Utils::GetFilePostfix(nameSource.c_str());
    if (*format == '\0')
      format = FormatFromMimeType(ColumnText(row, kMediaMimeType));

    const int64_t messageRowId = sqlite3_column_int64(row, kMediaMessageRowId);

    rapidjson::Value item(rapidjson::kObjectType);
    Json::AddJsonDictStringValue(item, allocator, "date", MediaDate(row, dates));
    Json::AddJsonDictStringValue(item, allocator, "relativePath", relativePath);
    Json::AddJsonDictStringValue(item, allocator, "path", path);
    Json::AddJsonDictStringValue(item, allocator, "format", format);
    Json::AddJsonDictInt64Value(item, allocator, "size", ColumnDecimal(row, kMediaFileLength));
    Json::AddJsonDictStringValue(item, allocator, "name", name);
    Json::AddJsonDictInt64Value(item, allocator, "chat_id",
                                sqlite3_column_int64(row, kMediaChatRowId));
    Json::AddJsonDictInt64Value(item, allocator, "id", messageRowId);
    Json::AddJsonDictStringValue(item, allocator, "title", ColumnText(row, kMediaCaption));
    Json::AddJsonDictStringValue(item, allocator, "mine_type", ColumnText(row, kMediaMimeType));
    Json::AddJsonDictIntValue(item, allocator, "transferred",
                              ColumnDecimalInt(row, kMediaTransferred));
    Json::AddJsonDictStringValue(item, allocator, "width", ColumnText(row, kMediaWidth));
    Json::AddJsonDictStringValue(item, allocator, "height", ColumnText(row, kMediaHeight));

    mediaIndex.emplace(messageRowId, mediaItems.MemberCount());
    AddMember(mediaItems, allocator, RowIdName(messageRowId, nameBuffer), item);
  }
  return true;
}

void ModuleChat::ReadJids() {
  jids.SetObject();
  jidIndex.clear();
  StatementHandle query = Prepare(kJidQuery, "jid");
  if (query == nullptr)
    return;
  sqlite3_stmt* row = query.get();

  char nameBuffer[24];
  while (sqlite3_step(row) == SQLITE_ROW) {
    const char* rawString = ColumnText(row, kJidRawString);
    if (rawString == nullptr || *rawString == '\0')
      continue;
    rapidjson::Value entry(rapidjson::kObjectType);
    Json::AddJsonDictStringValue(entry, allocator, "user", ColumnText(row, kJidUser));
    Json::AddJsonDictStringValue(entry, allocator, "jid", rawString);
    Json::AddJsonDictStringValue(entry, allocator, "type", ColumnText(row, kJidType));

    const int64_t id = sqlite3_column_int64(row, kJidId);
    jidIndex.emplace(id, jids.MemberCount());
    AddMember(jids, allocator, RowIdName(id, nameBuffer), entry);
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

    const int jidType = ColumnDecimalInt(row, kChatJidType);
    rapidjson::Value chat(rapidjson::kObjectType);
    Json::AddJsonDictInt64Value(chat, allocator, "id", sqlite3_column_int64(row, kChatId));
    Json::AddJsonDictStringValue(chat, allocator, "name", ColumnText(row, kChatSubject));
    Json::AddJsonDictInt64Value(chat, allocator, "jid_row_id",
                                sqlite3_column_int64(row, kChatJidRowId));
    Json::AddJsonDictStringValue(chat, allocator, "jid", rawString);
    Json::AddJsonDictIntValue(chat, allocator, "jid_type", jidType);
    Json::AddJsonDictIntValue(chat, allocator, "is_group", jidType == 1 ? 1 : 0);
    Json::AddJsonDictStringValue(chat, allocator, "created_date",
                                 MillisToDate(ColumnText(row, kChatCreatedTimestamp)));
    Json::PushJsonArrayObjectValue(chats, allocator, chat);
  }
}

bool ModuleChat::PrepareMessageQuery() {
  if (messageQuery == nullptr && !messageQueryFailed) {
    messageQuery = Prepare(kMessageQuery, "message");
    messageQueryFailed = messageQuery == nullptr;
  }
  return messageQuery != nullptr;
}

void ModuleChat::FillMediaDatesFromMessages() {
  // The items still without a date, by message row id (the item a name lookup would find).
  std::unordered_map<int64_t, rapidjson::SizeType> undated;
  for (const auto& [id, position] : mediaIndex) {
    if ((mediaItems.MemberBegin() + position)->value["date"].GetStringLength() == 0)
      undated.emplace(id, position);
  }
  if (undated.empty() || chats.Empty())
    return;

  // A message gives its date only when its chat is exported. Chats are read in export order,
  // so the first position of a chat id is where its messages would be read.
  std::unordered_map<int64_t, size_t> chatPosition;
  for (const rapidjson::Value& chat : chats.GetArray())
    chatPosition.emplace(chat["id"].GetInt64(), chatPosition.size());

  // Only a table without an integer primary key can hold two messages under one row id; the
  // one the chat-by-chat read would meet first wins: the earlier chat, then the lower sort id.
  struct Source {
    size_t chat;
    int64_t sortId;
    std::string date;
  };
  std::unordered_map<int64_t, Source> sources;
  StatementHandle query = Prepare(kMediaMessageQuery, "message");
  if (query == nullptr)
    return;
  sqlite3_stmt* row = query.get();
  while (sqlite3_step(row) == SQLITE_ROW) {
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
    DateBuffer buffer;
    std::string date(ColumnDate(row, 2, dates, buffer));
    if (date.empty())
      continue;
    const int64_t sortId = sqlite3_column_int64(row, 4);
    const auto [found, added] = sources.try_emplace(id, Source{chat->second, sortId, date});
    if (!added &&
        std::pair(chat->second, sortId) < std::pair(found->second.chat, found->second.sortId)) {
      found->second = Source{chat->second, sortId, std::move(date)};
    }
  }
  for (const auto& [id, source] : sources) {
    rapidjson::Value& date = (mediaItems.MemberBegin() + undated[id])->value["date"];
    date.SetString(source.date.data(), static_cast<rapidjson::SizeType>(source.date.size()),
                   allocator);
  }
}

bool ModuleChat::ReadMessages(int64_t chatId, rapidjson::Value* messages) {
  if (!PrepareMessageQuery())
    return false;
  sqlite3_stmt* row = messageQuery.get();
  sqlite3_reset(row);
  sqlite3_bind_int64(row, 1, chatId);

  // Messages are by far the most numerous values: they are written straight into the chat's
  // pool at their exact size (see ExactBuilder), the array with them.
  auto writeMessages = [&](ExactBuilder::Document& out) {
    out.StartArray();
    rapidjson::SizeType count = 0;
    char nameBuffer[24];
    DateBuffer dateBuffer;
    while (sqlite3_step(row) == SQLITE_ROW) {
      ++progress.messageRowsRead;
      const int messageType = ColumnDecimalInt(row, kMessageType);
      if (!ColumnIsNull(row, kMessageType) && messageType == kSystemMessageType)
        continue;

      out.StartObject();
      rapidjson::SizeType members = 8;
      int64_t senderId = 0;
      if (ColumnRowId(row, kMessageSenderJidRowId, &senderId)) {
        const auto found = jidIndex.find(senderId);
        if (found != jidIndex.end()) {
          const rapidjson::Value& entry = (jids.MemberBegin() + found->second)->value;
          StaticKey(out, "member_jid");
          CopiedString(out, entry["jid"].GetString());
          StaticKey(out, "member_push_name");
          CopiedString(out, entry["user"].GetString());
          members += 2;
        }
      }

      const int64_t messageId = sqlite3_column_int64(row, kMessageId);
      std::string_view mediaItem;
      if (messageType != 0 && mediaIndex.find(messageId) != mediaIndex.end())
        mediaItem = RowIdName(messageId, nameBuffer);

      StaticKey(out, "status");
      out.Int(ColumnDecimalInt(row, kMessageStatus));
      StaticKey(out, "text");
      CopiedString(out, ColumnText(row, kMessageText));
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
      out.EndObject(members);
      ++count;
    }
    out.EndArray(count);
  };
  ExactBuilder(chatAllocator).Build(writeMessages, messages);
  ++progress.chatsRead;
  return true;
}

void ModuleChat::ExportDatabase(StageOutput& output) {
  const rapidjson::Value empty(rapidjson::kObjectType);
  if (OpenDatabase()) {
    // Each step reports only whether its query prepared; a step that cannot read (a table
    // missing in an older layout) simply contributes nothing.
    ReadMediaItems();
    ReadJids();
    ReadChats();
    // The message query is prepared (and its failure logged) only when some chat needs it.
    if (!chats.Empty() && PrepareMessageQuery())
      FillMediaDatesFromMessages();

    rapidjson::Value count(rapidjson::kObjectType);
    Json::AddJsonDictIntValue(count, allocator, "count",
                              static_cast<int>(mediaItems.MemberCount()));
    output.SendStage(1, kMediaStages, kStatusStage, kTypeMedia, count);
    output.SendStage(2, kMediaStages, kStatusStage, kTypeMedia, mediaItems);
    output.SendStage(3, kMediaStages, kStatusStage, kTypeMedia, empty);

    count.SetObject();
    Json::AddJsonDictIntValue(count, allocator, "count", static_cast<int>(chats.Size()));
    output.SendStage(1, kChatStages, kStatusStage, kTypeChat, count);
    for (const rapidjson::Value& chat : chats.GetArray()) {
      rapidjson::Value messages;
      // The chat's copy lives with its messages, so that "message_count" costs the shared pool
      // nothing.
      rapidjson::Value object(chat, chatAllocator);
      if (ReadMessages(chat["id"].GetInt64(), &messages))
        Json::AddJsonDictInt64Value(object, chatAllocator, "message_count", messages.Size());
      output.SendStage(2, kChatStages, kStatusStage, kTypeChat, object);
      if (messages.IsArray() && !messages.Empty())
        output.SendStage(3, kChatStages, kStatusStage, kTypeChat, messages);
      output.SendStage(4, kChatStages, kStatusStage, kTypeChat, empty);
      // Values of the pool are never destroyed one by one; dropping the chunks frees them all.
      messages.SetNull();
      object.SetNull();
      chatAllocator.Clear();
    }
    messageQuery.reset();
  }
  output.SendStage(0, 0, kStatusSuccess, kTypeChat, empty);
}

}  // namespace fernhook
