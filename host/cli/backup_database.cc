#include "backup_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "commands.h"
#include "ostrevan/readonly_database.h"

namespace ostrevan::cli {
namespace {

// The backend's four chat export queries (ModuleChat). A query whose table or column is missing
// does not prepare, and the export goes on without what that query reads.
enum class Query {
  kMedia = 1,
  kJids,
  kChats,
  kMessages,
};

// What a report lacks when the query cannot run.
const char* Lacking(Query query) {
  switch (query) {
    case Query::kMedia:
      return "no media items are listed";
    case Query::kJids:
      return "no message names its sender";
    case Query::kChats:
      return "no chats are listed, nor any of their messages";
    case Query::kMessages:
      return "no messages are listed";
  }
  return "";
}

struct NeededColumns {
  Query query;
  const char* table;
  std::vector<const char*> columns;
};

// Every table and column the four queries read: their result columns and what their joins,
// conditions and orderings name. This list is the only copy of that knowledge in the CLI; keep
// it in step with the queries.
const std::vector<NeededColumns>& Needed() {
  static const std::vector<NeededColumns> needed = {
      // The media query: result columns, and file_path in its condition.
      {Query::kMedia,
       "message_media",
       {"message_row_id", "chat_row_id", "file_path", "file_length", "media_key_timestamp", "width",
        "height", "mime_type", "media_name", "transferred", "media_caption"}},
      // The jid query.
      {Query::kJids, "jid", {"_id", "user", "type", "raw_string"}},
      // The chat query: chat joined to jid by jid_row_id, hidden chats left out, ordered by
      // display_message_sort_id.
      {Query::kChats,
       "chat",
       {"_id", "jid_row_id", "subject", "created_timestamp", "hidden", "display_message_sort_id"}},
      {Query::kChats, "jid", {"_id", "type", "raw_string"}},
      // The message query: one chat's messages by chat_row_id, ordered by sort_id.
      {Query::kMessages,
       "message",
       {"_id", "text_data", "from_me", "status", "timestamp", "received_timestamp", "message_type",
        "sender_jid_row_id", "chat_row_id", "sort_id"}},
  };
  return needed;
}

// The table older phones (WhatsApp 2.19 to 2.22) kept their messages in, in place of "message".
constexpr char kOlderMessagesTable[] = "messages";

// Chats the chat query would list but for a NULL created_timestamp: the chat query's other
// rules (not hidden, a jid row with a raw string that is no status broadcast) still apply, so
// that only chats a person would miss are counted. Runs only where the chat query can.
constexpr char kChatsWithoutCreationTime[] =
    "SELECT count(*) FROM chat c LEFT JOIN jid j ON c.jid_row_id = j._id "
    "WHERE c.created_timestamp IS NULL AND c.hidden IS NOT 1 AND j.raw_string IS NOT NULL "
    "AND substr(j.raw_string, 1, 7) != 'status@' AND substr(j.raw_string, -7) != '@status';";

// The lower-case column names of `table` (SQLite's names are case-insensitive); empty when there
// is no such table or view. The name is bound as a value, never put into the statement's text.
std::set<std::string> ColumnsOf(sqlite3* db, const char* table) {
  std::set<std::string> columns;
  ostrevan::Statement statement =
      ostrevan::PrepareStatement(db, "SELECT lower(name) FROM pragma_table_info(?1);", nullptr);
  if (statement == nullptr ||
      sqlite3_bind_text(statement.get(), 1, table, -1, SQLITE_STATIC) != SQLITE_OK) {
    return columns;
  }
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(statement.get(), 0);
    if (name != nullptr) {
      columns.insert(reinterpret_cast<const char*>(name));
    }
  }
  return columns;
}

// Reads the schema, which a lazy open has not touched yet: fails for a file that is not a
// database. SQLite's text on failure.
std::optional<std::string> SchemaError(sqlite3* db) {
  std::string error;
  ostrevan::Statement statement =
      ostrevan::PrepareStatement(db, "SELECT count(*) FROM sqlite_master;", &error);
  if (statement == nullptr) {
    return error;
  }
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    return std::string(sqlite3_errmsg(db));
  }
  return std::nullopt;
}

std::optional<int64_t> CountOf(sqlite3* db, const char* sql) {
  ostrevan::Statement statement = ostrevan::PrepareStatement(db, sql, nullptr);
  if (statement == nullptr || sqlite3_step(statement.get()) != SQLITE_ROW) {
    return std::nullopt;
  }
  return sqlite3_column_int64(statement.get(), 0);
}

std::string Quoted(const std::string& name) {
  return "`" + name + "`";
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += i + 1 == items.size() ? " and " : ", ";
    }
    text += items[i];
  }
  return text;
}

std::string LackingAll(const std::set<Query>& queries) {
  std::string text;
  for (Query query : queries) {
    text += text.empty() ? "" : "; ";
    text += Lacking(query);
  }
  return text;
}

}  // namespace

DatabaseCheck CheckMessageDatabase(const std::string& path) {
  DatabaseCheck check;
  ostrevan::Database db = ostrevan::OpenReadOnlyDatabase(path, &check.sqliteError);
  if (db == nullptr) {
    check.state = DatabaseState::kDoesNotOpen;
    return check;
  }
  if (std::optional<std::string> error = SchemaError(db.get())) {
    check.state = DatabaseState::kUnreadable;
    check.sqliteError = *error;
    return check;
  }
  check.state = DatabaseState::kReadable;

  // What is missing, by table, in the order the list above names them; and which queries it
  // stops.
  struct Missing {
    bool table = false;
    std::vector<std::string> columns;
    std::set<Query> queries;
  };
  std::vector<std::string> tableOrder;
  std::map<std::string, Missing> missing;
  std::map<std::string, std::set<std::string>> columnsOf;
  std::set<Query> stopped;
  for (const NeededColumns& needed : Needed()) {
    auto known = columnsOf.find(needed.table);
    if (known == columnsOf.end()) {
      known = columnsOf.emplace(needed.table, ColumnsOf(db.get(), needed.table)).first;
    }
    const std::set<std::string>& present = known->second;
    Missing found;
    found.table = present.empty();
    for (const char* column : needed.columns) {
      if (!found.table && present.count(column) == 0) {
        found.columns.push_back(std::string(needed.table) + "." + column);
      }
    }
    if (!found.table && found.columns.empty()) {
      continue;
    }
    stopped.insert(needed.query);
    auto [entry, added] = missing.emplace(needed.table, Missing());
    if (added) {
      tableOrder.push_back(needed.table);
    }
    entry->second.table = found.table;
    entry->second.queries.insert(needed.query);
    for (std::string& column : found.columns) {
      if (std::find(entry->second.columns.begin(), entry->second.columns.end(), column) ==
          entry->second.columns.end()) {
        entry->second.columns.push_back(std::move(column));
      }
    }
  }

  for (const std::string& table : tableOrder) {
    const Missing& entry = missing[table];
    const std::string lacking = LackingAll(entry.queries);
    if (entry.table && table == "message" && !ColumnsOf(db.get(), kOlderMessagesTable).empty()) {
      check.notices.push_back(
          "this database was written by an older WhatsApp: messages are in the table " +
          Quoted(kOlderMessagesTable) + ", which this version does not read; " + lacking);
    } else if (entry.table) {
      check.notices.push_back("the table " + Quoted(table) + " is missing: " + lacking);
    } else {
      std::vector<std::string> quoted;
      for (const std::string& column : entry.columns) {
        quoted.push_back(Quoted(column));
      }
      check.notices.push_back((quoted.size() == 1 ? "the column " : "the columns ") +
                              Listed(quoted) + (quoted.size() == 1 ? " is" : " are") +
                              " missing: " + lacking);
    }
  }

  if (stopped.count(Query::kChats) == 0) {
    const std::optional<int64_t> chats = CountOf(db.get(), kChatsWithoutCreationTime);
    if (chats.has_value() && *chats > 0) {
      char count[24];
      std::snprintf(count, sizeof(count), "%" PRId64, *chats);
      check.notices.push_back(
          std::string(count) +
          (*chats == 1 ? " chat has no creation time and is not listed, nor are its messages"
                       : " chats have no creation time and are not listed, nor are their "
                         "messages"));
    }
  }
  return check;
}

std::string DatabaseProblem(const DatabaseCheck& check) {
  switch (check.state) {
    case DatabaseState::kReadable:
      return std::string();
    case DatabaseState::kDoesNotOpen:
      return "could not be opened (" + check.sqliteError + ")";
    case DatabaseState::kUnreadable:
      return "is not a database SQLite can read (" + check.sqliteError + ")";
  }
  return std::string();
}

void PrintDatabaseNotices(const DatabaseCheck& check) {
  for (const std::string& notice : check.notices) {
    PrintError("warning: " + notice);
  }
}

}  // namespace ostrevan::cli
