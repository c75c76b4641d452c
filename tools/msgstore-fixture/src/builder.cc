/*
 * Implements Builder, which writes fixture rows into a new SQLite file through one prepared
 * statement per kind of row, plus the JidRow factory helpers. The constructor creates the layout's
 * tables and opens one transaction. The Add* helpers then insert rows, each layout mapping them
 * onto its own tables. Finish() creates the indexes, fills in the summary columns of the chats
 * listed in derivedChats_, commits and closes. After Finish() or Abandon(), db_ is null and every
 * helper that touches the database throws.
 */
#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <system_error>

#include "msgstore_fixture/fixture.h"
#include "random.h"

namespace msgstore_fixture {

// A prepared statement that is reset after every use, so one instance serves all rows.
class Builder::Statement {
 public:
  // If preparing fails, the message is read before finalizing and is thrown together with the SQL
  // text; finalizing a null handle does nothing in SQLite.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(stmt_);
      throw FixtureError("cannot prepare \"" + std::string(sql) + "\": " + message);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Picks the SQLite bind call from the variant's active alternative, so std::monostate becomes
  // SQL NULL. Returns *this so that calls can be chained.
  Statement& Bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt_, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string need not outlive the
      // call; the explicit size keeps embedded NUL bytes.
      rc =
          sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK)
      Throw("bind");
    return *this;
  }

  // Runs the statement to completion and makes it reusable.
  void Run() {
    // Any result rows are stepped past and dropped; the statements used here are INSERTs and
    // UPDATEs.
    int rc = sqlite3_step(stmt_);
    while (rc == SQLITE_ROW)
      rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE) {
      // The error text is taken before the reset, and the statement is reset and unbound on both
      // paths, so the same slot can be reused after a failed row.
      std::string message = sqlite3_errmsg(db_);
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      throw FixtureError("cannot run \"" + std::string(sqlite3_sql(stmt_)) + "\": " + message);
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  [[noreturn]] void Throw(const char* what) {
    throw FixtureError(std::string("cannot ") + what + " for \"" + sqlite3_sql(stmt_) +
                       "\": " + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// Indexes into statements_, which the constructor sizes to kSlotCount. Each slot is prepared on
// first use and then reused for every later row of that kind.
enum Slot {
  kInsertJid,
  kInsertChat,
  kInsertMessage,
  kInsertMedia,
  kInsertQuoted,
  kDeriveChat,
  kLegacyInsertChat,
  kLegacyInsertMessage,
  kLegacyUpdateMedia,
  kLegacyQuote,
  kLegacyDeriveChat,
  kOldInsertMessage,
  kSlotCount,
};

// Prefix test: rfind starting at position 0 matches only at the start of the string.
bool IsTableStatement(const std::string& sql) {
  return sql.rfind("CREATE TABLE", 0) == 0;
}

// key_id values look like the phone's: 32 upper-case hex digits, unique per builder because
// Mix64 is a bijection of the counter.
std::string MakeKeyId(std::uint64_t counter) {
  // Two 16-digit hex fields give 32 characters, plus the terminating NUL, which fills all 33
  // bytes.
  char buffer[33];
  std::snprintf(buffer, sizeof buffer, "%016" PRIX64 "%016" PRIX64, Mix64(counter),
                Mix64(~counter));
  return buffer;
}

// The newest message of the chat row being updated, as a subquery giving `column` of it (the
// messages table is "m"). In kMessagesTable, messages belong to a chat through its jid's text,
// and the row id orders them.
std::string NewestMessage(Layout layout, std::string_view column) {
  // The subquery names the outer `chat` row, so it is correlated and is evaluated again for each
  // chat that the UPDATE touches.
  if (layout == Layout::kMessagesTable) {
    return "(SELECT " + std::string(column) +
           " FROM messages m JOIN jid j ON m.key_remote_jid = j.raw_string "
           "WHERE j._id = chat.jid_row_id ORDER BY m._id DESC LIMIT 1)";
  }
  return "(SELECT " + std::string(column) +
         " FROM message m WHERE m.chat_row_id = chat._id ORDER BY sort_id DESC LIMIT 1)";
}

}  // namespace

Builder::Builder(const std::filesystem::path& path, Layout layout,
                 const std::vector<OmittedColumn>& omitted)
    : path_(path), layout_(layout), omitted_(omitted), statements_(kSlotCount) {
  // Refused before anything is created.
  const std::vector<std::string> schema = SchemaStatements(layout, omitted);
  // The existence check uses the error_code overload, so a filesystem error becomes a FixtureError
  // rather than a filesystem_error.
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec)
    throw FixtureError("cannot check " + path.string() + ": " + ec.message());
  if (exists)
    throw FixtureError("refusing to overwrite existing file " + path.string());
  // SQLITE_OPEN_CREATE creates the file; it cannot already exist at this point because of the
  // check above.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 usually hands back a handle even when it fails, and that handle carries the
    // error message; it is closed before throwing.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw FixtureError("cannot create " + path.string() + ": " + message);
  }
  // If any step fails, the connection is closed and the error is rethrown; the file that was just
  // created stays on disk.
  try {
    // Nothing needs to survive a crash while building, so skip the journal and the syncs; one
    // transaction holds every row until Finish().
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    // A negative cache_size is read as KiB, so this asks for 131072 KiB, which is 128 MiB of page
    // cache.
    Exec("PRAGMA cache_size=-131072");
    Exec("PRAGMA temp_store=MEMORY");
    Exec("BEGIN");
    // Only the CREATE TABLE statements run here. The indexes are created in Finish(), after every
    // row has been inserted.
    for (const std::string& sql : schema) {
      if (IsTableStatement(sql))
        Exec(sql.c_str());
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// Finish() sets db_ to null whether it succeeds or fails, so this runs at most once and never
// touches a closed handle.
Builder::~Builder() {
  if (db_ == nullptr)
    return;
  try {
    Finish();
  } catch (const FixtureError&) {
    // The destructor cannot report; callers that care call Finish() themselves.
  }
}

bool Builder::Omits(OmittedColumn column) const {
  for (OmittedColumn omitted : omitted_) {
    if (omitted == column)
      return true;
  }
  return false;
}

void Builder::Fail(std::string_view what) const {
  throw FixtureError(std::string(what) + " (" + path_.string() + ")");
}

void Builder::Exec(const char* sql) {
  if (db_ == nullptr)
    Fail("builder already finished");
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw FixtureError("cannot run \"" + std::string(sql) + "\": " + message);
  }
}

void Builder::Execute(std::string_view sql) {
  Exec(std::string(sql).c_str());
}

// The SQL text is used only when the slot is still empty. The SQL for kInsertChat and kInsertMedia
// depends only on omitted_, which never changes, so the cached statement always matches what a
// later call would build.
Builder::Statement& Builder::Prepared(int slot, const char* sql) {
  if (db_ == nullptr)
    Fail("builder already finished");
  auto& statement = statements_[static_cast<std::size_t>(slot)];
  if (!statement)
    statement = std::make_unique<Statement>(db_, sql);
  return *statement;
}

std::int64_t Builder::AddJid(const JidRow& row) {
  // In legacy mode the id is the jid's 1-based position in legacyJids_. A raw string that is NULL
  // or a number is kept as nullopt.
  if (layout_ == Layout::kLegacy) {
    if (db_ == nullptr)
      Fail("builder already finished");
    const auto* raw = std::get_if<std::string>(&row.rawString);
    legacyJids_.push_back(raw ? std::optional<std::string>(*raw) : std::nullopt);
    return static_cast<std::int64_t>(legacyJids_.size());
  }
  Prepared(kInsertJid,
           "INSERT INTO jid (user, server, agent, device, type, raw_string) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .Bind(1, row.user)
      .Bind(2, row.server)
      .Bind(3, row.agent)
      .Bind(4, row.device)
      .Bind(5, row.type)
      .Bind(6, row.rawString)
      .Run();
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t Builder::AddChat(const ChatRow& row) {
  // A chat is derived when no displayMessageSortId is given; its id is queued so that Finish()
  // computes its summary columns.
  const bool derived = !row.displayMessageSortId.has_value();
  std::int64_t id = 0;
  if (layout_ == Layout::kLegacy) {
    std::optional<std::string> jid;
    // A jidRowId that is not an integer, or that names no jid added to this builder, leaves
    // key_remote_jid NULL.
    if (const auto* jidId = std::get_if<std::int64_t>(&row.jidRowId)) {
      if (*jidId >= 1 && *jidId <= static_cast<std::int64_t>(legacyJids_.size())) {
        jid = legacyJids_[static_cast<std::size_t>(*jidId - 1)];
      }
    }
    Prepared(kLegacyInsertChat,
             "INSERT INTO chat_list (key_remote_jid, subject, creation, archived, hidden, "
             "message_table_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .Bind(1, jid ? SqlValue(*jid) : SqlValue(kNull))
        .Bind(2, row.subject)
        .Bind(3, row.createdTimestamp)
        .Bind(4, row.archived)
        .Bind(5, row.hidden)
        .Bind(6, derived ? SqlValue(kNull) : *row.displayMessageSortId)
        .Run();
    id = sqlite3_last_insert_rowid(db_);
    // chat_list ids come from SQLite and may skip numbers if rows were added through Execute().
    // Resizing to the new id fills any gap with nullopt, and the vector index stays equal to id -
    // 1.
    legacyChats_.resize(static_cast<std::size_t>(id));
    legacyChats_[static_cast<std::size_t>(id - 1)] = jid;
  } else {
    // group_type and unseen_message_count are always written as 0. Placeholder ?6 exists only
    // while the display_message_sort_id column does.
    const bool sortColumn = !Omits(OmittedColumn::kDisplayMessageSortId);
    const std::string sql =
        std::string(
            "INSERT INTO chat (jid_row_id, hidden, subject, created_timestamp, archived, "
            "group_type, unseen_message_count") +
        (sortColumn ? ", display_message_sort_id" : "") + ") VALUES (?1, ?2, ?3, ?4, ?5, 0, 0" +
        (sortColumn ? ", ?6" : "") + ")";
    Statement& insert = Prepared(kInsertChat, sql.c_str())
                            .Bind(1, row.jidRowId)
                            .Bind(2, row.hidden)
                            .Bind(3, row.subject)
                            .Bind(4, row.createdTimestamp)
                            .Bind(5, row.archived);
    if (sortColumn)
      insert.Bind(6, derived ? SqlValue(kNull) : *row.displayMessageSortId);
    insert.Run();
    id = sqlite3_last_insert_rowid(db_);
  }
  if (derived)
    derivedChats_.push_back(id);
  return id;
}

std::int64_t Builder::AddMessage(const MessageRow& row) {
  // The next _id is computed in the statement so that sort_id can default to it without a
  // second write; the key_id counter only has to be unique within this builder.
  if (db_ == nullptr)
    Fail("builder already finished");
  // The counter advances only when a key_id is generated, so the first generated key comes from
  // counter 1.
  const std::string keyId = row.keyId.empty() ? MakeKeyId(++messagesAdded_) : row.keyId;
  const SqlValue sortId = row.sortId ? SqlValue(*row.sortId) : SqlValue(kNull);
  if (layout_ == Layout::kLegacy) {
    std::string remoteJid;
    // An unknown chat id, or a chat whose jid had no raw string, gives key_remote_jid ''. A sender
    // that cannot be resolved gives remote_resource NULL.
    if (row.chatRowId >= 1 && row.chatRowId <= static_cast<std::int64_t>(legacyChats_.size())) {
      remoteJid = legacyChats_[static_cast<std::size_t>(row.chatRowId - 1)].value_or("");
    }
    SqlValue remoteResource = kNull;
    if (const auto* sender = std::get_if<std::int64_t>(&row.senderJidRowId)) {
      if (*sender >= 1 && *sender <= static_cast<std::int64_t>(legacyJids_.size())) {
        const auto& raw = legacyJids_[static_cast<std::size_t>(*sender - 1)];
        if (raw)
          remoteResource = *raw;
      }
    }
    SqlValue waType = kNull;
    // media_wa_type is written as decimal text, for example type 9 becomes "9". A NULL or text
    // messageType is written as NULL. sortId is not used in this layout.
    if (const auto* type = std::get_if<std::int64_t>(&row.messageType)) {
      waType = std::to_string(*type);
    }
    Prepared(kLegacyInsertMessage,
             "INSERT INTO messages (key_remote_jid, key_from_me, key_id, status, needs_push, "
             "data, timestamp, media_wa_type, media_size, remote_resource, received_timestamp, "
             "send_timestamp, recipient_count, starred, forwarded) "
             "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, 0, ?8, ?9, -1, 0, 0, 0)")
        .Bind(1, remoteJid)
        .Bind(2, row.fromMe)
        .Bind(3, keyId)
        .Bind(4, row.status)
        .Bind(5, row.textData)
        .Bind(6, row.timestamp)
        .Bind(7, waType)
        .Bind(8, remoteResource)
        .Bind(9, row.receivedTimestamp)
        .Run();
    return sqlite3_last_insert_rowid(db_);
  }
  if (layout_ == Layout::kMessagesTable) {
    // The chat and the sender are named by their jid texts, looked up in the jid table.
    Prepared(kOldInsertMessage,
             "INSERT INTO messages (key_remote_jid, key_from_me, key_id, status, needs_push, "
             "data, timestamp, media_wa_type, media_size, remote_resource, received_timestamp, "
             "send_timestamp, recipient_count, starred, forwarded) "
             "VALUES (coalesce((SELECT j.raw_string FROM chat c JOIN jid j "
             "ON j._id = c.jid_row_id WHERE c._id = ?1), ''), ?2, ?3, ?4, 0, ?5, ?6, ?7, 0, "
             "(SELECT raw_string FROM jid WHERE _id = ?8), ?9, -1, 0, 0, 0)")
        .Bind(1, row.chatRowId)
        .Bind(2, row.fromMe)
        .Bind(3, keyId)
        .Bind(4, row.status)
        .Bind(5, row.textData)
        .Bind(6, row.timestamp)
        .Bind(7, row.messageType)
        .Bind(8, row.senderJidRowId)
        .Bind(9, row.receivedTimestamp)
        .Run();
    return sqlite3_last_insert_rowid(db_);
  }
  // _id and the sort_id default both use the same max(_id) + 1 subquery, which is evaluated before
  // the row exists. Example: with ids 1 to 5 present, the new row gets _id 6 and sort_id 6 unless
  // sortId is set. receipt_server_timestamp copies timestamp for own messages (from_me = 1) and is
  // -1 otherwise.
  Prepared(kInsertMessage,
           "INSERT INTO message (_id, chat_row_id, from_me, key_id, sender_jid_row_id, status, "
           "broadcast, recipient_count, origin, timestamp, received_timestamp, "
           "receipt_server_timestamp, message_type, text_data, starred, sort_id) "
           "VALUES ((SELECT ifnull(max(_id), 0) + 1 FROM message), ?1, ?2, ?3, ?4, ?5, 0, 0, 0, "
           "?6, ?7, CASE WHEN ?2 = 1 THEN ?6 ELSE -1 END, ?8, ?9, 0, "
           "coalesce(?10, (SELECT ifnull(max(_id), 0) + 1 FROM message)))")
      .Bind(1, row.chatRowId)
      .Bind(2, row.fromMe)
      .Bind(3, keyId)
      .Bind(4, row.senderJidRowId)
      .Bind(5, row.status)
      .Bind(6, row.timestamp)
      .Bind(7, row.receivedTimestamp)
      .Bind(8, row.messageType)
      .Bind(9, row.textData)
      .Bind(10, sortId)
      .Run();
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t Builder::AddMedia(const MediaRow& row) {
  if (layout_ == Layout::kNoMediaTable)
    Fail("this layout has no message_media table");
  if (layout_ == Layout::kLegacy) {
    Prepared(kLegacyUpdateMedia,
             "UPDATE messages SET media_mime_type = ?2, media_size = ?3, media_name = ?4, "
             "media_caption = ?5, media_duration = ?6 WHERE _id = ?1")
        .Bind(1, row.messageRowId)
        .Bind(2, row.mimeType)
        .Bind(3, row.fileLength)
        .Bind(4, row.mediaName)
        .Bind(5, row.mediaCaption)
        .Bind(6, row.mediaDuration)
        .Run();
    // The UPDATE changes no row when the message id is unknown; that case is reported instead of
    // being ignored.
    if (sqlite3_changes(db_) != 1)
      Fail("AddMedia: no messages row with that id");
    return row.messageRowId;
  }
  // file_hash: a stable base64-looking digest so that rows look like the phone's.
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string hash;
  // The hash depends only on the message row id. Each Mix64 result supplies ten 6-bit digits (bits
  // 0 to 59) before it is mixed again; 43 digits and a '=' give 44 characters, the length of
  // base64 for 32 bytes.
  std::uint64_t h = static_cast<std::uint64_t>(row.messageRowId);
  for (int i = 0; i < 43; ++i) {
    if (i % 10 == 0)
      h = Mix64(h + 0x5851F42D4C957F2DULL);
    hash.push_back(kBase64[(h >> ((i % 10) * 6)) & 63]);
  }
  hash.push_back('=');
  const bool captionColumn = !Omits(OmittedColumn::kMediaCaption);
  // Placeholder ?5 appears twice, so file_size and file_length both receive fileLength.
  const std::string sql =
      std::string(
          "INSERT INTO message_media (message_row_id, chat_row_id, transferred, file_path, "
          "file_size, media_key_timestamp, width, height, mime_type, file_length, "
          "media_name, file_hash, media_duration") +
      (captionColumn ? ", media_caption" : "") +
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?5, ?10, ?11, ?12" +
      (captionColumn ? ", ?13" : "") + ")";
  Statement& insert = Prepared(kInsertMedia, sql.c_str())
                          .Bind(1, row.messageRowId)
                          .Bind(2, row.chatRowId)
                          .Bind(3, row.transferred)
                          .Bind(4, row.filePath)
                          .Bind(5, row.fileLength)
                          .Bind(6, row.mediaKeyTimestamp)
                          .Bind(7, row.width)
                          .Bind(8, row.height)
                          .Bind(9, row.mimeType)
                          .Bind(10, row.mediaName)
                          .Bind(11, hash)
                          .Bind(12, row.mediaDuration);
  if (captionColumn)
    insert.Bind(13, row.mediaCaption);
  insert.Run();
  return row.messageRowId;
}

void Builder::AddReply(std::int64_t replyRowId, std::int64_t quotedRowId) {
  // Both layouts with the old `messages` table keep the quote as a column of the reply row.
  if (layout_ == Layout::kLegacy || layout_ == Layout::kMessagesTable) {
    Prepared(kLegacyQuote, "UPDATE messages SET quoted_row_id = ?2 WHERE _id = ?1")
        .Bind(1, replyRowId)
        .Bind(2, quotedRowId)
        .Run();
    if (sqlite3_changes(db_) != 1)
      Fail("AddReply: no messages row with that id");
    return;
  }
  // The quote row copies the quoted message's columns. chat_row_id and parent_message_chat_row_id
  // both come from the quoted message, not from the reply. An unknown quotedRowId copies zero
  // rows, which is reported below.
  Prepared(kInsertQuoted,
           "INSERT INTO message_quoted (message_row_id, chat_row_id, "
           "parent_message_chat_row_id, from_me, sender_jid_row_id, key_id, timestamp, "
           "message_type, origin, text_data) "
           "SELECT ?1, chat_row_id, chat_row_id, from_me, sender_jid_row_id, key_id, timestamp, "
           "message_type, origin, text_data FROM message WHERE _id = ?2")
      .Bind(1, replyRowId)
      .Bind(2, quotedRowId)
      .Run();
  if (sqlite3_changes(db_) != 1)
    Fail("AddReply: no quoted message with that id");
}

void Builder::Abandon() {
  if (db_ == nullptr)
    return;
  // The prepared statements are finalized first, because sqlite3_close refuses to close a
  // connection that still has unfinalized statements. The ROLLBACK result is ignored; with
  // journal_mode OFF it cannot restore the pages already written.
  statements_.clear();
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

void Builder::Finish() {
  if (db_ == nullptr)
    return;
  try {
    // The indexes go in before the derive updates, so the per-chat subqueries can use them.
    for (const std::string& sql : SchemaStatements(layout_, omitted_)) {
      if (!IsTableStatement(sql))
        Exec(sql.c_str());
    }
    if (layout_ == Layout::kLegacy) {
      // message_table_id takes the largest messages._id with the chat's key_remote_jid, and
      // sort_timestamp takes that row's timestamp. A chat with a NULL jid matches no message and
      // gets NULL for both.
      auto& derive =
          Prepared(kLegacyDeriveChat,
                   "UPDATE chat_list SET "
                   "message_table_id = (SELECT max(_id) FROM messages m "
                   "WHERE m.key_remote_jid = chat_list.key_remote_jid), "
                   "sort_timestamp = (SELECT timestamp FROM messages m "
                   "WHERE m.key_remote_jid = chat_list.key_remote_jid ORDER BY _id DESC LIMIT 1) "
                   "WHERE _id = ?1");
      for (std::int64_t chat : derivedChats_)
        derive.Bind(1, chat).Run();
    } else {
      const std::string sql = DeriveChatSql();
      auto& derive = Prepared(kDeriveChat, sql.c_str());
      for (std::int64_t chat : derivedChats_)
        derive.Bind(1, chat).Run();
    }
    Exec("COMMIT");
  } catch (...) {
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
  statements_.clear();
  // A close that fails is still treated as finished: db_ is cleared before the error is reported.
  const int rc = sqlite3_close(db_);
  db_ = nullptr;
  if (rc != SQLITE_OK)
    Fail("cannot close the database");
}

// Every column gets its own subquery over the same newest message. Example: a chat holding _id 7
// with sort_id 3 and _id 4 with sort_id 9 gets display_message_row_id 4, sort id 9 and the
// timestamp of row 4. The last_read_* columns receive the same values as the last_* ones.
std::string Builder::DeriveChatSql() const {
  // The messages table of kMessagesTable has no sort_id; its row ids order the messages.
  const std::string sortId =
      NewestMessage(layout_, layout_ == Layout::kMessagesTable ? "m._id" : "m.sort_id");
  std::string sql = "UPDATE chat SET display_message_row_id = " + NewestMessage(layout_, "m._id");
  if (!Omits(OmittedColumn::kDisplayMessageSortId))
    sql += ", display_message_sort_id = " + sortId;
  sql += ", sort_timestamp = " + NewestMessage(layout_, "m.timestamp");
  sql += ", last_message_row_id = " + NewestMessage(layout_, "m._id");
  sql += ", last_read_message_row_id = " + NewestMessage(layout_, "m._id");
  sql += ", last_message_sort_id = " + sortId;
  sql += ", last_read_message_sort_id = " + sortId;
  return sql + " WHERE _id = ?1";
}

JidRow JidRow::User(std::string_view phone) {
  JidRow row;
  row.user = std::string(phone);
  row.server = std::string("s.whatsapp.net");
  row.type = kJidTypeUser;
  row.rawString = std::string(phone) + "@s.whatsapp.net";
  return row;
}

JidRow JidRow::Group(std::string_view id) {
  JidRow row;
  row.user = std::string(id);
  row.server = std::string("g.us");
  row.type = kJidTypeGroup;
  row.rawString = std::string(id) + "@g.us";
  return row;
}

JidRow JidRow::StatusBroadcast() {
  JidRow row;
  row.user = std::string("status");
  row.server = std::string("broadcast");
  row.type = kJidTypeStatus;
  row.rawString = std::string("status@broadcast");
  return row;
}

}  // namespace msgstore_fixture
