// Table and index definitions of the supported database layouts.
//
// The column sets follow the phone's own message database: every column the exporter reads,
// plus a few neighbours that real files carry, with the same names and declared types so that
// SQLite's type affinity treats values the same way.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "msgstore_fixture/fixture.h"

namespace msgstore_fixture {
namespace {

constexpr std::string_view kJidTable =
    "CREATE TABLE jid (_id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL, "
    "server TEXT NOT NULL, agent INTEGER, device INTEGER, type INTEGER, raw_string TEXT)";

// The tables that may lose a column are kept as column lists (name first in each definition).
constexpr std::array<std::string_view, 15> kChatColumns = {
    "_id INTEGER PRIMARY KEY AUTOINCREMENT",
    "jid_row_id INTEGER UNIQUE",
    "hidden INTEGER",
    "subject TEXT",
    "created_timestamp INTEGER",
    "display_message_row_id INTEGER",
    "last_message_row_id INTEGER",
    "last_read_message_row_id INTEGER",
    "archived INTEGER",
    "sort_timestamp INTEGER",
    "unseen_message_count INTEGER",
    "group_type INTEGER NOT NULL DEFAULT 0",
    "display_message_sort_id INTEGER",
    "last_message_sort_id INTEGER",
    "last_read_message_sort_id INTEGER",
};

constexpr std::string_view kMessageTable =
    "CREATE TABLE message (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "chat_row_id INTEGER NOT NULL, from_me INTEGER NOT NULL, key_id TEXT NOT NULL, "
    "sender_jid_row_id INTEGER, status INTEGER, broadcast INTEGER, recipient_count INTEGER, "
    "origin INTEGER, timestamp INTEGER, received_timestamp INTEGER, "
    "receipt_server_timestamp INTEGER, message_type INTEGER, text_data TEXT, starred INTEGER, "
    "sort_id INTEGER NOT NULL DEFAULT 0)";

constexpr std::array<std::string_view, 14> kMessageMediaColumns = {
    "message_row_id INTEGER PRIMARY KEY",
    "chat_row_id INTEGER",
    "transferred INTEGER",
    "file_path TEXT",
    "file_size INTEGER",
    "media_key_timestamp INTEGER",
    "width INTEGER",
    "height INTEGER",
    "mime_type TEXT",
    "file_length INTEGER",
    "media_name TEXT",
    "file_hash TEXT",
    "media_duration INTEGER",
    "media_caption TEXT",
};

constexpr std::string_view kMessageQuotedTable =
    "CREATE TABLE message_quoted (message_row_id INTEGER PRIMARY KEY, "
    "chat_row_id INTEGER NOT NULL, parent_message_chat_row_id INTEGER NOT NULL, "
    "from_me INTEGER NOT NULL, sender_jid_row_id INTEGER, key_id TEXT NOT NULL, "
    "timestamp INTEGER, message_type INTEGER, origin INTEGER, text_data TEXT)";

constexpr std::array<std::string_view, 2> kJidIndexes = {
    "CREATE UNIQUE INDEX jid_key_index ON jid (user, server, agent, device)",
    "CREATE INDEX jid_raw_string_index ON jid (raw_string)",
};

constexpr std::array<std::string_view, 3> kMessageIndexes = {
    "CREATE UNIQUE INDEX message_key_index ON message "
    "(chat_row_id, from_me, key_id, sender_jid_row_id)",
    "CREATE INDEX message_sort_id_index ON message (sort_id)",
    "CREATE INDEX message_chat_sort_id_index ON message (chat_row_id, sort_id)",
};

constexpr std::string_view kMessageMediaIndex =
    "CREATE INDEX message_media_chat_index ON message_media (chat_row_id)";

constexpr std::string_view kLegacyMessagesTable =
    "CREATE TABLE messages (_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT NOT NULL, "
    "key_from_me INTEGER, key_id TEXT NOT NULL, status INTEGER, needs_push INTEGER, data TEXT, "
    "timestamp INTEGER, media_url TEXT, media_mime_type TEXT, media_wa_type TEXT, "
    "media_size INTEGER, media_name TEXT, media_caption TEXT, media_hash TEXT, "
    "media_duration INTEGER, origin INTEGER, remote_resource TEXT, "
    "received_timestamp INTEGER, send_timestamp INTEGER, receipt_server_timestamp INTEGER, "
    "recipient_count INTEGER, starred INTEGER, quoted_row_id INTEGER, forwarded INTEGER)";

constexpr std::string_view kLegacyChatListTable =
    "CREATE TABLE chat_list (_id INTEGER PRIMARY KEY AUTOINCREMENT, key_remote_jid TEXT UNIQUE, "
    "message_table_id INTEGER, subject TEXT, creation INTEGER, "
    "last_read_message_table_id INTEGER, archived INTEGER, sort_timestamp INTEGER, "
    "hidden INTEGER)";

constexpr std::array<std::string_view, 2> kLegacyIndexes = {
    "CREATE UNIQUE INDEX messages_key_index ON messages (key_remote_jid, key_from_me, key_id)",
    "CREATE INDEX messages_jid_id_index ON messages (key_remote_jid, _id)",
};

struct OmittedColumnName {
  OmittedColumn column;
  std::string_view table;
  std::string_view name;
};
constexpr std::array<OmittedColumnName, 2> kOmittedColumnNames = {{
    {OmittedColumn::kMediaCaption, "message_media", "media_caption"},
    {OmittedColumn::kDisplayMessageSortId, "chat", "display_message_sort_id"},
}};

bool Omitted(const std::vector<OmittedColumn>& omitted, std::string_view table,
             std::string_view definition) {
  const std::string_view name = definition.substr(0, definition.find(' '));
  for (OmittedColumn column : omitted) {
    for (const OmittedColumnName& known : kOmittedColumnNames) {
      if (known.column == column && known.table == table && known.name == name)
        return true;
    }
  }
  return false;
}

template <size_t N>
std::string CreateTable(std::string_view table, const std::array<std::string_view, N>& columns,
                        const std::vector<OmittedColumn>& omitted) {
  std::string sql = "CREATE TABLE " + std::string(table) + " (";
  bool first = true;
  for (std::string_view column : columns) {
    if (Omitted(omitted, table, column))
      continue;
    if (!first)
      sql += ", ";
    sql += column;
    first = false;
  }
  return sql + ")";
}

bool HasTable(Layout layout, std::string_view table) {
  if (table == "chat")
    return layout != Layout::kLegacy;
  if (table == "message_media")
    return layout == Layout::kModern || layout == Layout::kMessagesTable;
  return false;
}

}  // namespace

std::string_view LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kModern:
      return "modern";
    case Layout::kNoMediaTable:
      return "no-media";
    case Layout::kLegacy:
      return "legacy";
    case Layout::kMessagesTable:
      return "messages-table";
  }
  return "unknown";
}

std::optional<Layout> ParseLayout(std::string_view name) {
  for (Layout layout :
       {Layout::kModern, Layout::kNoMediaTable, Layout::kLegacy, Layout::kMessagesTable}) {
    if (LayoutName(layout) == name)
      return layout;
  }
  return std::nullopt;
}

std::string_view ColumnName(OmittedColumn column) {
  switch (column) {
    case OmittedColumn::kMediaCaption:
      return "message_media.media_caption";
    case OmittedColumn::kDisplayMessageSortId:
      return "chat.display_message_sort_id";
  }
  return "unknown";
}

std::optional<OmittedColumn> ParseOmittedColumn(std::string_view name) {
  for (const OmittedColumnName& known : kOmittedColumnNames) {
    if (ColumnName(known.column) == name)
      return known.column;
  }
  return std::nullopt;
}

std::vector<std::string> SchemaStatements(Layout layout,
                                          const std::vector<OmittedColumn>& omitted) {
  for (OmittedColumn column : omitted) {
    for (const OmittedColumnName& known : kOmittedColumnNames) {
      if (known.column == column && !HasTable(layout, known.table)) {
        throw FixtureError("the " + std::string(LayoutName(layout)) + " layout has no table " +
                           std::string(known.table) + " to leave " +
                           std::string(ColumnName(column)) + " out of");
      }
    }
  }
  std::vector<std::string> out;
  if (layout == Layout::kLegacy) {
    out.emplace_back(kLegacyMessagesTable);
    out.emplace_back(kLegacyChatListTable);
    for (std::string_view index : kLegacyIndexes)
      out.emplace_back(index);
    return out;
  }
  const bool messagesTable = layout == Layout::kMessagesTable;
  const bool mediaTable = HasTable(layout, "message_media");
  out.emplace_back(kJidTable);
  out.push_back(CreateTable("chat", kChatColumns, omitted));
  out.emplace_back(messagesTable ? kLegacyMessagesTable : kMessageTable);
  if (mediaTable)
    out.push_back(CreateTable("message_media", kMessageMediaColumns, omitted));
  if (!messagesTable)
    out.emplace_back(kMessageQuotedTable);
  for (std::string_view index : kJidIndexes)
    out.emplace_back(index);
  if (messagesTable) {
    for (std::string_view index : kLegacyIndexes)
      out.emplace_back(index);
  } else {
    for (std::string_view index : kMessageIndexes)
      out.emplace_back(index);
  }
  if (mediaTable)
    out.emplace_back(kMessageMediaIndex);
  return out;
}

}  // namespace msgstore_fixture
