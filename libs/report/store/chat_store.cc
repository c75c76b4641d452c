// Opening a backup for reading: the layout probe and the choice of store.
#include "report/chat_store.h"

#include <sqlite3.h>

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "contact_names.h"
#include "jid_chat_message_store.h"
#include "ostrevan/readonly_database.h"
#include "store_text.h"

namespace ostrevan::report {
namespace {

// The columns the kJidChatMessage store reads, table by table. A database that lacks one is not
// of that layout (the optional tables beside them are not asked for).
struct RequiredTable {
  std::string_view table;
  std::array<std::string_view, 10> columns;  // empty names unused
};
constexpr RequiredTable kJidChatMessageTables[] = {
    {"jid", {"_id", "raw_string", "type"}},
    {"chat", {"_id", "jid_row_id", "hidden", "subject"}},
    {"message",
     {"_id", "chat_row_id", "from_me", "key_id", "sender_jid_row_id", "status", "timestamp",
      "message_type", "text_data", "sort_id"}},
    {"message_media",
     {"message_row_id", "chat_row_id", "file_path", "mime_type", "media_name", "file_length",
      "width", "height"}},
};

// True when `table` has every column named (pragma_table_info reads the schema alone).
bool HasColumns(sqlite3* db, const RequiredTable& required) {
  Statement statement = PrepareStatement(db, "SELECT name FROM pragma_table_info(?1)", nullptr);
  if (statement == nullptr)
    return false;
  sqlite3_bind_text(statement.get(), 1, required.table.data(),
                    static_cast<int>(required.table.size()), SQLITE_STATIC);
  std::vector<std::string> present;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
    present.push_back(ColumnString(statement.get(), 0));
  if (step != SQLITE_DONE)
    return false;
  for (std::string_view column : required.columns) {
    if (column.empty())
      continue;
    bool found = false;
    for (const std::string& name : present)
      found = found || sqlite3_stricmp(name.c_str(), std::string(column).c_str()) == 0;
    if (!found)
      return false;
  }
  return true;
}

}  // namespace

BackupFiles BackupFiles::InDeviceFolder(const std::filesystem::path& deviceFolder) {
  return BackupFiles{deviceFolder, deviceFolder / "Databases" / "msgstore.db",
                     deviceFolder / "Databases" / "wa.db"};
}

DatabaseLayout ProbeLayout(sqlite3* db) {
  if (db == nullptr)
    return DatabaseLayout::kUnknown;
  for (const RequiredTable& table : kJidChatMessageTables) {
    if (!HasColumns(db, table))
      return DatabaseLayout::kUnknown;
  }
  return DatabaseLayout::kJidChatMessage;
}

std::unique_ptr<ChatStore> OpenChatStore(const BackupFiles& files, std::string* error) {
  std::string why;
  Database db = OpenReadOnlyDatabase(files.messageDatabase.string(), &why);
  if (db == nullptr) {
    if (error != nullptr)
      *error = files.messageDatabase.string() + " cannot be opened (" + why + ")";
    return nullptr;
  }
  switch (ProbeLayout(db.get())) {
    case DatabaseLayout::kJidChatMessage: {
      // Without names the chats show numbers; the reason is not the reader's concern.
      ContactNames contacts = ContactNames::Load(files.contactsDatabase, nullptr);
      return std::make_unique<JidChatMessageStore>(std::move(db), files, std::move(contacts));
    }
    case DatabaseLayout::kUnknown:
      break;
  }
  if (error != nullptr)
    *error = files.messageDatabase.string() + " is not a message database of a known layout";
  return nullptr;
}

}  // namespace ostrevan::report
