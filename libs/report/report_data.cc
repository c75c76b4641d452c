/*
 * Reads what a report needs straight from a backup's SQLite files, opened read-only: contact names
 * from wa_contacts and, per chat, message rows with their quotes, reactions, receipts and system
 * events. ContactBook::Load fills a jid-keyed map that LabelJid turns into a name and a number.
 * MessageDatabase::Read loads a chat's rows in sort order and checks them against the stream's
 * messages. Only when they line up does it attach the other tables' data to rows through a row-id
 * index. Each per-chat query runs through ForEachRow, which binds the chat id to the single
 * parameter and reads nothing when the statement does not prepare.
 */
#include "report_data.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "report.h"

namespace ostrevan::report {
namespace {

// Newer wa.db files name the WhatsApp profile name apart from the address book's; older ones
// have only display_name.
constexpr char kContactsQuery[] = "SELECT jid, display_name, wa_name, number FROM wa_contacts";
// Selecting NULL as the third column keeps the newer query's column indexes, so Load reads both
// the same way and the fallback name comes out empty.
constexpr char kOlderContactsQuery[] = "SELECT jid, display_name, NULL, number FROM wa_contacts";

// The stream's own message query orders by sort_id alone; the same order here lines the rows up.
constexpr char kRowsQuery[] =
    "SELECT m._id, m.message_type, m.from_me, j.raw_string, m.timestamp, m.text_data "
    "FROM message m LEFT JOIN jid j ON j._id = m.sender_jid_row_id "
    "WHERE m.chat_row_id = ? ORDER BY sort_id";
// A quote carries the quoted message's key; the original is the row with that key in the chat
// the quote names.
constexpr char kQuotedQuery[] =
    "SELECT q.message_row_id, q.text_data, q.from_me, j.raw_string, q.message_type, "
    "(SELECT o._id FROM message o WHERE o.chat_row_id = q.parent_message_chat_row_id "
    "AND o.key_id = q.key_id) "
    "FROM message_quoted q LEFT JOIN jid j ON j._id = q.sender_jid_row_id "
    "WHERE q.chat_row_id = ?";
// Only add-ons of type 56, the value of kAddOnReaction, are reactions; ordering by time, then id,
// keeps each message's reactions in the order they were made.
constexpr char kReactionsQuery[] =
    "SELECT a.parent_message_row_id, r.reaction, a.from_me, j.raw_string "
    "FROM message_add_on a JOIN message_add_on_reaction r ON r.message_add_on_row_id = a._id "
    "LEFT JOIN jid j ON j._id = a.sender_jid_row_id "
    "WHERE a.chat_row_id = ? AND a.message_add_on_type = 56 ORDER BY a.timestamp, a._id";
// In SQLite a comparison yields 1 or 0, so each sum counts the recipients with a nonzero delivery
// or read time: three receipt rows with receipt times 5, 0 and 7 give a delivered count of 2.
constexpr char kReceiptsQuery[] =
    "SELECT r.message_row_id, count(*), sum(r.receipt_timestamp > 0), sum(r.read_timestamp > 0) "
    "FROM receipt_user r JOIN message m ON m._id = r.message_row_id "
    "WHERE m.chat_row_id = ? GROUP BY r.message_row_id";
constexpr char kSystemQuery[] =
    "SELECT s.message_row_id, s.action_type FROM message_system s "
    "JOIN message m ON m._id = s.message_row_id WHERE m.chat_row_id = ?";
// Ordering by rowid lists the named people in the order their rows were stored.
constexpr char kParticipantsQuery[] =
    "SELECT p.message_row_id, j.raw_string FROM message_system_chat_participant p "
    "JOIN message m ON m._id = p.message_row_id JOIN jid j ON j._id = p.user_jid_row_id "
    "WHERE m.chat_row_id = ? ORDER BY p.rowid";
// The LEFT JOINs keep the row when either jid is unknown; Text then gives an empty string for it.
constexpr char kNumberChangeQuery[] =
    "SELECT n.message_row_id, o.raw_string, w.raw_string FROM message_system_number_change n "
    "JOIN message m ON m._id = n.message_row_id LEFT JOIN jid o ON o._id = n.old_jid_row_id "
    "LEFT JOIN jid w ON w._id = n.new_jid_row_id WHERE m.chat_row_id = ?";

// Reads the text before its byte count, the order SQLite's documentation asks for, and copies by
// length so the whole value is kept; NULL gives an empty string.
std::string Text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(text),
                           static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// Tells a NULL column apart from a stored 0, which sqlite3_column_int64 alone would not.
std::optional<int64_t> OptionalInt(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
    return std::nullopt;
  }
  return sqlite3_column_int64(statement, column);
}

// Runs `sql` with the chat id bound and hands every row to `row`. A statement that does not
// prepare (a table or column this database lacks) reads nothing.
template <typename RowFunction>
void ForEachRow(sqlite3* db, const char* sql, int64_t chatId, RowFunction row) {
  Statement statement = PrepareStatement(db, sql, nullptr);
  if (statement == nullptr) {
    return;
  }
  // Every per-chat query has exactly one parameter, the chat id. Rows are read until a step
  // returns anything but SQLITE_ROW, so an error part-way through just ends the rows.
  sqlite3_bind_int64(statement.get(), 1, chatId);
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    row(statement.get());
  }
}

}  // namespace

ContactBook ContactBook::Load(const std::string& path, std::string* problem) {
  ContactBook book;
  std::error_code missing;
  // A missing contacts file is not a problem: the book stays empty and `problem` is left
  // untouched.
  if (!std::filesystem::exists(path, missing)) {
    return book;
  }
  std::string error;
  Database db = OpenReadOnlyDatabase(path, &error);
  Statement statement;
  if (db != nullptr) {
    // The newer column set is tried first; when it does not prepare, `error` is overwritten by the
    // older query's outcome.
    statement = PrepareStatement(db.get(), kContactsQuery, &error);
    if (statement == nullptr) {
      statement = PrepareStatement(db.get(), kOlderContactsQuery, &error);
    }
  }
  // Covers both a file that does not open and one whose contacts table matches neither query.
  if (statement == nullptr) {
    *problem = path + " cannot be read (" + error + ")";
    return book;
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string jid = Text(statement.get(), 0);
    // A row without a jid could never be looked up, so it is skipped.
    if (jid.empty()) {
      continue;
    }
    Contact contact;
    contact.name = Text(statement.get(), 1);
    // The address book's name wins, and the profile name fills in only when it is empty; in an
    // older file that column is NULL, so the name stays empty.
    if (contact.name.empty()) {
      contact.name = Text(statement.get(), 2);
    }
    contact.number = Text(statement.get(), 3);
    // emplace keeps the first row for a jid that appears twice.
    book.byJid_.emplace(std::move(jid), std::move(contact));
  }
  // A read that stops on an error drops every contact read so far, so a damaged file yields an
  // empty book plus a problem text, never a partial book.
  if (step != SQLITE_DONE) {
    *problem = path + " is damaged (" + sqlite3_errmsg(db.get()) + ")";
    book.byJid_.clear();
  }
  return book;
}

const Contact* ContactBook::Find(std::string_view jid) const {
  // The map is keyed by std::string, so the view is copied for the lookup.
  const auto found = byJid_.find(std::string(jid));
  return found == byJid_.end() ? nullptr : &found->second;
}

JidLabel LabelJid(const ContactBook& contacts, std::string_view jid) {
  JidLabel label;
  if (const Contact* contact = contacts.Find(jid)) {
    label.name = contact->name;
    label.number = contact->number;
  }
  if (label.number.empty()) {
    const size_t at = jid.find('@');
    if (at != std::string_view::npos && jid.substr(at) == "@s.whatsapp.net") {
      label.number = "+" + std::string(jid.substr(0, at));
    } else if (at != std::string_view::npos && jid.substr(at) == "@g.us") {
      label.number.clear();
    } else {
      label.number = std::string(jid);
    }
  }
  return label;
}

bool MessageDatabase::Open(const std::string& path) {
  // On failure db_ is null, and Read then returns an empty, unmatched result.
  db_ = OpenReadOnlyDatabase(path, nullptr);
  return db_ != nullptr;
}

ChatRows MessageDatabase::Read(int64_t chatId, const rapidjson::Value& messages) {
  ChatRows chat;
  if (db_ == nullptr || !messages.IsArray()) {
    return chat;
  }
  // Maps a row id to its position in chat.rows, for the later queries that name messages by row
  // id.
  std::unordered_map<int64_t, size_t> index;
  ForEachRow(db_.get(), kRowsQuery, chatId, [&](sqlite3_stmt* row) {
    MessageRow message;
    message.rowId = sqlite3_column_int64(row, 0);
    message.type = sqlite3_column_int64(row, 1);
    message.fromMe = sqlite3_column_int64(row, 2) == 1;
    message.senderJid = Text(row, 3);
    message.timestampMs = OptionalInt(row, 4);
    // Only system rows keep their text_data; the stream already carries the text of the others.
    if (message.type == kMessageTypeSystem) {
      message.system.emplace();
      message.system->text = Text(row, 5);
    }
    index.emplace(message.rowId, chat.rows.size());
    chat.rows.push_back(std::move(message));
  });
  // Line the rows up with the stream: same count, and each message of the same type and side.
  size_t next = 0;
  const auto& stream = messages.GetArray();
  // System rows are skipped because the stream does not have them, and every other row must match
  // the stream message at the same position. For rows text, system, image against stream messages
  // text, image, the check passes and next ends at 2.
  for (const MessageRow& row : chat.rows) {
    if (row.system) {
      continue;
    }
    if (next >= stream.Size() || IntMember(stream[next], "message_type", 0) != row.type ||
        (IntMember(stream[next], "is_from_me", 0) == 1) != row.fromMe) {
      // Any mismatch, including a stream with more or fewer messages than there are rows, gives an
      // empty unmatched result, so the page falls back to the stream alone.
      return ChatRows();
    }
    ++next;
  }
  if (next != stream.Size()) {
    return ChatRows();
  }
  chat.matched = true;
  // The pointers stay valid because chat.rows no longer grows after this point.
  auto find = [&](int64_t rowId) -> MessageRow* {
    const auto found = index.find(rowId);
    return found == index.end() ? nullptr : &chat.rows[found->second];
  };
  ForEachRow(db_.get(), kQuotedQuery, chatId, [&](sqlite3_stmt* row) {
    if (MessageRow* message = find(sqlite3_column_int64(row, 0))) {
      QuotedMessage quoted;
      quoted.text = Text(row, 1);
      quoted.fromMe = sqlite3_column_int64(row, 2) == 1;
      quoted.senderJid = Text(row, 3);
      quoted.type = sqlite3_column_int64(row, 4);
      // When the quoted message is not found in that chat, the subquery gives NULL, which
      // sqlite3_column_int64 reads as 0.
      quoted.originalRowId = sqlite3_column_int64(row, 5);
      // A second quote row for the same message replaces the first.
      message->quoted = std::move(quoted);
    }
  });
  ForEachRow(db_.get(), kReactionsQuery, chatId, [&](sqlite3_stmt* row) {
    MessageRow* message = find(sqlite3_column_int64(row, 0));
    std::string emoji = Text(row, 1);
    // An empty reaction is one that was taken back.
    if (message != nullptr && !emoji.empty()) {
      message->reactions.push_back(
          {std::move(emoji), sqlite3_column_int64(row, 2) == 1, Text(row, 3)});
    }
  });
  ForEachRow(db_.get(), kReceiptsQuery, chatId, [&](sqlite3_stmt* row) {
    if (MessageRow* message = find(sqlite3_column_int64(row, 0))) {
      message->receiptCount = sqlite3_column_int64(row, 1);
      message->deliveredCount = sqlite3_column_int64(row, 2);
      message->readCount = sqlite3_column_int64(row, 3);
    }
  });
  // The action is set only on rows read as system rows; a row id that names an ordinary message is
  // ignored, here and in the two queries below.
  ForEachRow(db_.get(), kSystemQuery, chatId, [&](sqlite3_stmt* row) {
    MessageRow* message = find(sqlite3_column_int64(row, 0));
    if (message != nullptr && message->system) {
      message->system->action = sqlite3_column_int64(row, 1);
    }
  });
  ForEachRow(db_.get(), kParticipantsQuery, chatId, [&](sqlite3_stmt* row) {
    MessageRow* message = find(sqlite3_column_int64(row, 0));
    if (message != nullptr && message->system) {
      message->system->participants.push_back(Text(row, 1));
    }
  });
  ForEachRow(db_.get(), kNumberChangeQuery, chatId, [&](sqlite3_stmt* row) {
    MessageRow* message = find(sqlite3_column_int64(row, 0));
    if (message != nullptr && message->system) {
      message->system->oldJid = Text(row, 1);
      message->system->newJid = Text(row, 2);
    }
  });
  return chat;
}

}  // namespace ostrevan::report
