// The reader's store on small backups built here: a message database of today's layout (with the
// tables of quotes, reactions, receipts and system events beside it), a contacts database, and
// media files in the device folder.
#include "report/chat_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "msgstore_fixture/fixture.h"
#include "temp_folder.h"

namespace ostrevan::report {
namespace {

namespace fs = std::filesystem;
namespace fx = msgstore_fixture;

// Every timed message below is stamped kStartMs plus its sort_id in minutes, so a test can turn a
// sort_id into the millisecond time PageAroundDate is given.
constexpr int64_t kStartMs = 1700000000000;  // 2023-11-14
constexpr int64_t kMinuteMs = 60000;

// The tables a real database keeps beside the messages.
constexpr const char* kAroundMessageTables[] = {
    "CREATE TABLE message_add_on (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "chat_row_id INTEGER NOT NULL, from_me INTEGER NOT NULL, key_id TEXT NOT NULL, "
    "sender_jid_row_id INTEGER, parent_message_row_id INTEGER NOT NULL, "
    "message_add_on_type INTEGER NOT NULL, timestamp INTEGER)",
    "CREATE TABLE message_add_on_reaction (message_add_on_row_id INTEGER PRIMARY KEY, "
    "reaction TEXT, sender_timestamp INTEGER)",
    "CREATE TABLE receipt_user (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "message_row_id INTEGER NOT NULL, receipt_user_jid_row_id INTEGER NOT NULL, "
    "receipt_timestamp INTEGER, read_timestamp INTEGER, played_timestamp INTEGER)",
    "CREATE TABLE message_system (message_row_id INTEGER PRIMARY KEY, "
    "action_type INTEGER NOT NULL)",
    "CREATE TABLE message_system_chat_participant (message_row_id INTEGER NOT NULL, "
    "user_jid_row_id INTEGER NOT NULL)",
    "CREATE TABLE message_system_number_change (message_row_id INTEGER PRIMARY KEY, "
    "old_jid_row_id INTEGER, new_jid_row_id INTEGER)",
};

// Runs `sql` on its own connection to the file. The handle is closed before the final assertion,
// so a failing statement does not leave it open; an ASSERT here only returns from this helper, not
// from the test.
void ExecSql(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // Copied before sqlite3_free, which releases the buffer the message points at.
  const std::string error = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(result, SQLITE_OK) << error;
}

// Row ids of what the backup holds.
struct Rows {
  int64_t alice = 0;  // jids
  int64_t bob = 0;
  int64_t carol = 0;
  int64_t aliceChat = 0;  // one-to-one, 103 messages, sort_id not in _id order
  int64_t groupChat = 0;  // "Book club": system, deleted, reply, reactions, huge text...
  int64_t bobChat = 0;    // one-to-one with Bob, media
  int64_t emptyChat = 0;  // one-to-one with Carol, no messages
  int64_t tieChat = 0;    // one-to-one with Dave: messages sharing one sort_id
  std::vector<int64_t> tieMessages;
  int64_t hiddenChat = 0;              // hidden: never listed
  int64_t statusChat = 0;              // status updates: never listed
  std::vector<int64_t> aliceMessages;  // in chat order
  int64_t groupCreated = 0;
  int64_t groupAdded = 0;
  int64_t deleted = 0;
  int64_t emoji = 0;
  int64_t rightToLeft = 0;
  int64_t huge = 0;
  int64_t quoted = 0;
  int64_t reply = 0;
  int64_t replyToMissing = 0;
  int64_t mine = 0;
  int64_t photo = 0;              // file present
  int64_t missingPhoto = 0;       // file not in the backup
  int64_t notDownloaded = 0;      // no path
  int64_t escaping = 0;           // "../" path
  std::vector<int64_t> bobMedia;  // every media message of Bob's chat, in order
};

// Units of five bytes ("a" plus one four-byte character) until at least 200 KiB: 204800 / 5 =
// 40960 units, so the text ends at exactly 204800 bytes, and a cut at an arbitrary byte count
// lands inside a character three times in five.
const std::string kHugeText = [] {
  std::string text;
  // Four-byte characters, so a cut at a byte count would split one.
  while (text.size() < 200 * 1024)
    text += "a\xF0\x9F\x98\x80";
  return text;
}();
// Kept as raw bytes so the tests compare what the store returns byte for byte; the emoji search
// queries a four-byte character found inside this text.
const std::string kEmojiText =
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD family \xF0\x9F\x91\xA8\xE2\x80"
    "\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
// The Hebrew search queries the first eight bytes of this text and expects this message as its one
// hit.
const std::string kRightToLeftText =
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xE2\x80\x8F(1)";

// Rows for the fixture builder.
fx::ChatRow Chat(int64_t jid, fx::SqlValue subject = fx::kNull, int64_t hidden = 0) {
  // Every chat gets kStartMs as its creation time; `hidden` 1 keeps a chat out of the list and the
  // search, as the tests expect.
  fx::ChatRow row;
  row.jidRowId = jid;
  row.subject = std::move(subject);
  row.hidden = hidden;
  row.createdTimestamp = kStartMs;
  return row;
}
fx::MessageRow Msg(int64_t chat, fx::SqlValue text, int64_t sender = 0,
                   int64_t type = fx::kMessageText) {
  // Messages not given a time later keep kStartMs, as the tie, hidden and status chats' messages
  // do.
  fx::MessageRow row;
  row.chatRowId = chat;
  row.textData = std::move(text);
  row.senderJidRowId = sender;
  row.messageType = type;
  row.timestamp = kStartMs;
  return row;
}
// A message sent from this device with the given status; the tests expect status 13 to show as
// Tick::kRead and 5 as Tick::kDelivered.
fx::MessageRow Mine(int64_t chat, std::string text, int64_t status) {
  fx::MessageRow row = Msg(chat, std::move(text));
  row.fromMe = 1;
  row.status = status;
  return row;
}

// Each test gets a fresh backup: one message database with seven chats, a contacts database and
// media files, opened as a store in SetUp.
class ChatStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the temporary folder could not be made; stop before writing anywhere.
    ASSERT_FALSE(folder_.path().empty());
    root_ = folder_.path();
    device_ = root_ / "device";
    fs::create_directories(device_ / "Databases");
    fs::create_directories(device_ / "Media" / "WhatsApp Images");
    // Four bytes of content, the one media file that exists inside the device folder.
    std::ofstream(device_ / "Media" / "WhatsApp Images" / "IMG-1.jpg") << "jpeg";
    // Outside the device folder: the "../secret.jpg" media path reaches this existing file, and
    // the store must still refuse it rather than report it found.
    std::ofstream(root_ / "secret.jpg") << "not the backup's";
    files_ = BackupFiles::InDeviceFolder(device_);
    // The databases are written before OpenChatStore runs, since it probes the message database's
    // layout when opening.
    BuildMessages();
    // Alice has a contact name and number; Bob only a wa_name, which the tests expect as his name;
    // Carol and Dave have no row, so only the number from their jid is shown.
    ExecSql(files_.contactsDatabase,
            "CREATE TABLE wa_contacts (jid TEXT, display_name TEXT, wa_name TEXT, number TEXT);"
            "INSERT INTO wa_contacts VALUES ('447700900101@s.whatsapp.net', 'Alice Example', "
            "NULL, '+44 7700 900101'), ('4915112345678@s.whatsapp.net', NULL, 'Bob (profile)', "
            "NULL)");
    std::string error;
    store_ = OpenChatStore(files_, &error);
    ASSERT_NE(store_, nullptr) << error;
  }
  // The store is closed before the fixture's folder and paths are destroyed.
  void TearDown() override { store_.reset(); }

  void BuildMessages() {
    // The builder's modern layout is the one OpenChatStore reports as
    // DatabaseLayout::kJidChatMessage.
    fx::Builder b(files_.messageDatabase, fx::Layout::kModern);
    for (const char* sql : kAroundMessageTables)
      b.Execute(sql);
    Rows& r = rows_;
    r.alice = b.AddJid(fx::JidRow::User("447700900101"));
    r.bob = b.AddJid(fx::JidRow::User("4915112345678"));
    r.carol = b.AddJid(fx::JidRow::User("33612345678"));
    const int64_t group = b.AddJid(fx::JidRow::Group("120363000000000001"));
    const int64_t status = b.AddJid(fx::JidRow::StatusBroadcast());
    const int64_t dave = b.AddJid(fx::JidRow::User("12025550123"));
    const int64_t hiddenJid = b.AddJid(fx::JidRow::User("10000000001"));
    r.aliceChat = b.AddChat(Chat(r.alice));
    r.groupChat = b.AddChat(Chat(group, "Book club"));
    r.bobChat = b.AddChat(Chat(r.bob));
    r.emptyChat = b.AddChat(Chat(r.carol));
    r.tieChat = b.AddChat(Chat(dave));
    r.hiddenChat = b.AddChat(Chat(hiddenJid, fx::kNull, 1));
    r.statusChat = b.AddChat(Chat(status));

    // Alice: 103 messages a minute apart. Row ids run against the chat order in places (sort_id
    // decides), so that a page keyed on the row id alone would go wrong.
    constexpr int kAliceMessages = 103;
    std::vector<std::pair<int64_t, int64_t>> bySort;  // (sort_id, row id)
    for (int i = 0; i < kAliceMessages; ++i) {
      // Within each ten of the first hundred, the first five get their sort_ids reversed: i = 0..4
      // give 1004..1000, i = 5..9 give 1005..1009; from i = 100 on, sortId = 1000 + i. The ids are
      // 1000..1102 once each, so chat index k has sort_id 1000 + k while row ids disagree with
      // that order.
      const int64_t sortId = 1000 + (i < 100 && i % 10 < 5 ? (i / 10) * 10 + (4 - i % 10) : i);
      fx::MessageRow row =
          Msg(r.aliceChat, "alice " + std::to_string(sortId) + (i % 2 == 0 ? " Invoice" : " note"));
      // Every third message is from this device; the first three in chat order (sort_ids
      // 1000..1002) hold one such, so the one-to-one sender test sees both kinds.
      row.fromMe = i % 3 == 0 ? 1 : 0;
      row.timestamp = kStartMs + sortId * kMinuteMs;
      row.sortId = sortId;
      bySort.emplace_back(sortId, b.AddMessage(row));
    }
    // Pairs sort on sort_id first, giving the chat order the paging tests expect.
    std::sort(bySort.begin(), bySort.end());
    for (const auto& entry : bySort)
      r.aliceMessages.push_back(entry.second);

    // The group.
    int64_t sort = 5000;
    // Each call takes the next sort_id from 5001 on and a time that many minutes after kStartMs,
    // so the group's messages come in the order added.
    auto add = [&](fx::MessageRow row) {
      row.sortId = ++sort;
      row.timestamp = kStartMs + sort * kMinuteMs;
      return b.AddMessage(row);
    };
    // A system message with action 11 and text "Book club"; the test expects both back in
    // Message::system.
    r.groupCreated = add(Msg(r.groupChat, "Book club", 0, fx::kMessageSystem));
    b.Execute("INSERT INTO message_system VALUES (" + std::to_string(r.groupCreated) + ", 11)");
    // Action 12, sent by Alice, with NULL text; the participant rows below name Bob and Carol, in
    // the order the test expects.
    r.groupAdded = add(Msg(r.groupChat, fx::kNull, r.alice, fx::kMessageSystem));
    b.Execute("INSERT INTO message_system VALUES (" + std::to_string(r.groupAdded) + ", 12)");
    b.Execute("INSERT INTO message_system_chat_participant VALUES (" +
              std::to_string(r.groupAdded) + ", " + std::to_string(r.bob) + "), (" +
              std::to_string(r.groupAdded) + ", " + std::to_string(r.carol) + ")");
    r.quoted = add(Msg(r.groupChat, "Which book next?", r.alice));
    r.emoji = add(Msg(r.groupChat, kEmojiText, r.bob));
    r.rightToLeft = add(Msg(r.groupChat, kRightToLeftText, r.carol));
    // Type 15 with no text: the tests expect MessageKind::kDeleted and an empty text, and the
    // message still counts among the chat's ten.
    r.deleted = add(Msg(r.groupChat, fx::kNull, r.bob, 15));
    r.huge = add(Msg(r.groupChat, kHugeText, r.alice));
    // Status 13; AddReply points it at `quoted`, so its quote carries that row id, text and
    // sender.
    r.reply = add(Mine(r.groupChat, "The long one", 13));
    b.AddReply(r.reply, r.quoted);
    r.replyToMissing = add(Msg(r.groupChat, "As I said before", r.alice));
    // The key 'gone-long-ago' is meant to match no message; the test expects the quote's text and
    // sender (Bob) from this row alone, with no originalRowId.
    b.Execute(
        "INSERT INTO message_quoted (message_row_id, chat_row_id, "
        "parent_message_chat_row_id, from_me, sender_jid_row_id, key_id, message_type, "
        "text_data) VALUES (" +
        std::to_string(r.replyToMissing) + ", " + std::to_string(r.groupChat) + ", " +
        std::to_string(r.groupChat) + ", 0, " + std::to_string(r.bob) +
        ", 'gone-long-ago', 0, 'a message from before the backup')");
    // Status 5; the reactions and receipts below all point at this message, the newest in the
    // group and so the chat's last message.
    r.mine = add(Mine(r.groupChat, "See you Thursday", 5));
    // Three reactions on `mine`, timestamps 1..3 in the order Alice, Bob, Carol; Bob's emoji is
    // empty, and the test expects only Alice's and Carol's, in that order.
    for (const auto& [jid, emoji, ts] :
         {std::tuple{r.alice, "\xF0\x9F\x91\x8D", 1}, std::tuple{r.bob, "", 2},
          std::tuple{r.carol, "\xE2\x9D\xA4\xEF\xB8\x8F", 3}}) {
      b.Execute(
          "INSERT INTO message_add_on (chat_row_id, from_me, key_id, sender_jid_row_id, "
          "parent_message_row_id, message_add_on_type, timestamp) VALUES (" +
          std::to_string(r.groupChat) + ", 0, 'r" + std::to_string(ts) + "', " +
          std::to_string(jid) + ", " + std::to_string(r.mine) + ", 56, " + std::to_string(ts) +
          ")");
      // last_insert_rowid() ties each reaction to the add-on row inserted just before, so the two
      // statements must run in this order within one iteration.
      b.Execute("INSERT INTO message_add_on_reaction VALUES (last_insert_rowid(), '" +
                std::string(emoji) + "', 0)");
    }
    // Both recipients have a receipt_timestamp, only Alice a nonzero read_timestamp: the details
    // expect 2 recipients, 2 delivered, 1 read.
    for (const auto& [jid, read] : {std::pair{r.alice, 1}, std::pair{r.carol, 0}}) {
      b.Execute(
          "INSERT INTO receipt_user (message_row_id, receipt_user_jid_row_id, "
          "receipt_timestamp, read_timestamp) VALUES (" +
          std::to_string(r.mine) + ", " + std::to_string(jid) + ", 1, " + std::to_string(read) +
          ")");
    }

    // Bob: media of every kind of presence, then many messages with "invoice".
    sort = 9000;
    auto bobs = [&](fx::MessageRow row) {
      row.sortId = ++sort;
      row.timestamp = kStartMs + sort * kMinuteMs;
      return b.AddMessage(row);
    };
    // Adds a media message whose text equals its caption; `sort + 1` is the sort_id that `bobs` is
    // about to take, so each caption names its own message's sort_id.
    auto media = [&](const fx::SqlValue& path, int64_t type, const char* mime) {
      const std::string caption = "caption " + std::to_string(sort + 1);
      const int64_t id = bobs(Msg(r.bobChat, caption, 0, type));
      fx::MediaRow row;
      row.messageRowId = id;
      row.chatRowId = r.bobChat;
      row.filePath = path;
      // Every media row claims four bytes, and the test expects sizeBytes 4 whether or not the
      // file is there.
      row.fileLength = int64_t{4};
      row.mimeType = std::string(mime);
      row.mediaCaption = caption;
      b.AddMedia(row);
      r.bobMedia.push_back(id);
      return id;
    };
    r.photo =
        media(std::string("Media/WhatsApp Images/IMG-1.jpg"), fx::kMessageImage, "image/jpeg");
    r.missingPhoto =
        media(std::string("Media/WhatsApp Images/IMG-2.jpg"), fx::kMessageImage, "image/jpeg");
    // NULL path: reported as missing in the details, and left out of ChatMedia.
    r.notDownloaded = media(fx::kNull, fx::kMessageVideo, "video/mp4");
    r.escaping = media(std::string("../secret.jpg"), fx::kMessageDocument, "application/pdf");
    // Seven more images, none present, so the media list has 10 entries (11 added minus the video
    // without a path) to page through.
    for (int i = 0; i < 7; ++i)
      media("Media/WhatsApp Images/IMG-x" + std::to_string(i) + ".jpg", fx::kMessageImage,
            "image/jpeg");
    // Even i give "the INVOICE #i", odd i "the invoice 100%_off #i": 75 of each. A LIKE treating %
    // and _ as wildcards would let "1%" match "100%"; the test expects 0. The newest, i = 149, is
    // odd, hence the first hit's snippet "the invoice 100%_off #149".
    for (int i = 0; i < 150; ++i) {
      bobs(Msg(r.bobChat,
               (i % 2 == 0 ? "the INVOICE #" : "the invoice 100%_off #") + std::to_string(i)));
    }
    // Dave: five messages under one sort_id (the row id breaks the tie).
    for (int i = 0; i < 5; ++i) {
      fx::MessageRow row = Msg(r.tieChat, "tie " + std::to_string(i));
      // All five share sort_id 7 and the default time kStartMs; row ids rise in insertion order,
      // which is the order the paging tests expect.
      row.sortId = 7;
      r.tieMessages.push_back(b.AddMessage(row));
    }
    // Hidden and status chats hold matches the search must not count.
    b.AddMessage(Msg(r.hiddenChat, "invoice"));
    b.AddMessage(Msg(r.statusChat, "invoice"));
    b.Finish();
  }

  // Every message of a chat walked page by page, forwards or backwards.
  std::vector<int64_t> WalkForward(int64_t chat, size_t size) {
    std::vector<int64_t> seen;
    std::string error;
    // The first page has nothing before it; each later page, reached through PageAfter from the
    // last key seen, must report moreBefore.
    MessagePage page = store_->FirstPage(chat, size, &error);
    EXPECT_FALSE(page.moreBefore);
    // The guard ends the walk if moreAfter never turns false, so a fault fails the comparison
    // instead of hanging.
    for (int guard = 0; guard < 1000; ++guard) {
      EXPECT_LE(page.messages.size(), size);
      for (const Message& m : page.messages)
        seen.push_back(m.rowId);
      if (!page.moreAfter)
        break;
      EXPECT_FALSE(page.messages.empty());
      const MessageKey last = page.messages.back().key;
      page = store_->PageAfter(chat, last, size, &error);
      EXPECT_TRUE(page.moreBefore);
    }
    EXPECT_EQ(error, "");
    return seen;
  }
  std::vector<int64_t> WalkBackward(int64_t chat, size_t size) {
    std::vector<int64_t> seen;
    std::string error;
    MessagePage page = store_->LastPage(chat, size, &error);
    EXPECT_FALSE(page.moreAfter);
    for (int guard = 0; guard < 1000; ++guard) {
      EXPECT_LE(page.messages.size(), size);
      // Makes room at the front and copies the page there, so `seen` grows toward the start of the
      // chat and ends in chat order.
      seen.insert(seen.begin(), page.messages.size(), 0);
      for (size_t i = 0; i < page.messages.size(); ++i)
        seen[i] = page.messages[i].rowId;
      if (!page.moreBefore)
        break;
      // Keyed on the page's first message, the oldest shown.
      page = store_->PageBefore(chat, page.messages.front().key, size, &error);
      EXPECT_TRUE(page.moreAfter);
    }
    EXPECT_EQ(error, "");
    return seen;
  }

  TempFolder folder_{"chat-store"};
  fs::path root_;
  fs::path device_;
  BackupFiles files_;
  Rows rows_;
  std::unique_ptr<ChatStore> store_;
};

TEST_F(ChatStoreTest, ChatListNamesCountsAndLastMessages) {
  std::string error;
  const std::vector<ChatSummary> chats = store_->Chats("", &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(chats.size(), 5u);  // hidden and status chats left out
  // The most recent first; the empty chat last.
  EXPECT_EQ(chats[0].id, rows_.bobChat);
  EXPECT_EQ(chats[1].id, rows_.groupChat);
  EXPECT_EQ(chats[2].id, rows_.aliceChat);
  EXPECT_EQ(chats[3].id, rows_.tieChat);
  EXPECT_EQ(chats[4].id, rows_.emptyChat);

  EXPECT_EQ(chats[2].name, "Alice Example");
  EXPECT_EQ(chats[2].number, "+44 7700 900101");
  // All 103 counted; `last` must be the one with sort_id 1102, not the highest row id.
  EXPECT_EQ(chats[2].messageCount, 103);
  ASSERT_TRUE(chats[2].last);
  EXPECT_EQ(chats[2].last->rowId, rows_.aliceMessages.back());

  EXPECT_EQ(chats[0].name, "Bob (profile)");  // the profile name when the book has none
  // No contact number for Bob, so the number comes from the jid's user part with a plus sign.
  EXPECT_EQ(chats[0].number, "+4915112345678");

  EXPECT_TRUE(chats[1].group);
  EXPECT_EQ(chats[1].name, "Book club");
  EXPECT_EQ(chats[1].number, "");
  EXPECT_EQ(chats[1].messageCount, 10);  // system and deleted messages counted
  ASSERT_TRUE(chats[1].last);
  EXPECT_EQ(chats[1].last->text, "See you Thursday");

  // Carol has no contact row: no name, and the number from the jid.
  EXPECT_EQ(chats[4].name, "");
  EXPECT_EQ(chats[4].number, "+33612345678");
  EXPECT_EQ(chats[4].messageCount, 0);
  EXPECT_FALSE(chats[4].last);
}

TEST_F(ChatStoreTest, ChatListFilter) {
  const Rows& r = rows_;
  const struct {
    const char* filter;
    std::set<int64_t> expected;
  } cases[] = {
      {"alice", {r.aliceChat}},
      {"BOOK", {r.groupChat}},
      {"+44 7700", {r.aliceChat}},      // the contact's number, spaced as typed
      {"4915112", {r.bobChat}},         // the jid's number
      {"(336) 123", {r.emptyChat}},     // digits alone count
      {"E", {r.aliceChat, r.bobChat}},  // "Alice Example", "Bob (profile)"
      {"nobody", {}},
      {"club 7", {}},       // not a number: its digit finds no chat by number
      {"10000000001", {}},  // the hidden chat stays hidden
  };
  // "(336) 123" keeps only its digits, 336123, found in Carol's jid; "club 7" reduces to "7",
  // which occurs in Alice's and Bob's numbers, so matching it by number would list them; "E"
  // matches two contact names in either case and no subject. Each filter is compared as a set of
  // ids, so order is not checked here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::string error;
    std::set<int64_t> got;
    for (const ChatSummary& chat : store_->Chats(c.filter, &error))
      got.insert(chat.id);
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(ChatStoreTest, PagingVisitsEveryMessageOnceInOrder) {
  // Size 1 makes every message its own page; 102 and 103 are one short of and exactly the size of
  // Alice's chat; 500 exceeds it.
  for (const size_t size : {1u, 2u, 7u, 10u, 102u, 103u, 500u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(WalkForward(rows_.aliceChat, size), rows_.aliceMessages);
    EXPECT_EQ(WalkBackward(rows_.aliceChat, size), rows_.aliceMessages);
    // The tie chat checks that the row id breaks equal sort_ids in both directions.
    EXPECT_EQ(WalkForward(rows_.tieChat, size), rows_.tieMessages);
    EXPECT_EQ(WalkBackward(rows_.tieChat, size), rows_.tieMessages);
  }
  // A chat without messages: one empty page, nothing more either way.
  std::string error;
  const MessagePage empty = store_->FirstPage(rows_.emptyChat, 10, &error);
  EXPECT_TRUE(empty.messages.empty());
  EXPECT_FALSE(empty.moreBefore);
  EXPECT_FALSE(empty.moreAfter);
  EXPECT_TRUE(store_->LastPage(rows_.emptyChat, 10, &error).messages.empty());
  EXPECT_EQ(error, "");
}

TEST_F(ChatStoreTest, PageAroundMessage) {
  const std::vector<int64_t>& all = rows_.aliceMessages;
  struct Case {
    const char* name;
    size_t index;  // of the anchor in the chat
    size_t size;
    size_t firstIndex;  // of the page's first message
    size_t anchor;      // the anchor's place in the page
  };
  // Index 50 with size 11 keeps 5 before and 5 after, so the page starts at 45; with size 10 it
  // keeps 4 before and 5 after (start 46). Near either end the page slides to stay full: index 100
  // starts at 103 - 11 = 92, anchor 100 - 92 = 8.
  const Case cases[] = {
      {"middle", 50, 11, 45, 5},     {"even size", 50, 10, 46, 4},
      {"first", 0, 11, 0, 0},        {"near the start", 2, 11, 0, 2},
      {"last", 102, 11, 92, 10},     {"near the end", 100, 11, 92, 8},
      {"page of one", 40, 1, 40, 0}, {"larger than the chat", 60, 500, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const MessagePage page =
        store_->PageAroundMessage(rows_.aliceChat, all[c.index], c.size, &error);
    EXPECT_EQ(error, "");
    // A page holds `size` messages, or the whole chat when that is smaller.
    const size_t count = std::min(c.size, all.size());
    ASSERT_EQ(page.messages.size(), count);
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(page.messages[i].rowId, all[c.firstIndex + i]) << i;
    ASSERT_TRUE(page.anchor);
    EXPECT_EQ(*page.anchor, c.anchor);
    // Both flags follow from where the page sits, e.g. 45 > 0 and 45 + 11 < 103 in the middle
    // case.
    EXPECT_EQ(page.moreBefore, c.firstIndex > 0);
    EXPECT_EQ(page.moreAfter, c.firstIndex + count < all.size());
  }
  std::string error;
  // A message of another chat, and one that does not exist.
  EXPECT_TRUE(store_->PageAroundMessage(rows_.aliceChat, rows_.emoji, 10, &error).messages.empty());
  EXPECT_TRUE(store_->PageAroundMessage(rows_.aliceChat, 999999, 10, &error).messages.empty());
  EXPECT_EQ(error, "");
}

TEST_F(ChatStoreTest, PageAroundDate) {
  const std::vector<int64_t>& all = rows_.aliceMessages;
  // Alice's message of chat index i has sort_id 1000 + i and that many minutes after the start.
  struct Case {
    const char* name;
    int64_t millis;
    size_t firstIndex;
    std::optional<size_t> anchor;
  };
  // The anchor is the first message at or after the time: one millisecond before index 50's time
  // anchors index 50, giving start 45 and anchor 5; after the last there is no anchor and the page
  // is the chat's last 11.
  const Case cases[] = {
      {"before the first", 0, 0, 0},
      {"the first exactly", kStartMs + 1000 * kMinuteMs, 0, 0},
      {"between two", kStartMs + 1050 * kMinuteMs - 1, 45, 5},
      {"the last", kStartMs + 1102 * kMinuteMs, 92, 10},
      {"after the last", kStartMs + 2000 * kMinuteMs, 92, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const MessagePage page = store_->PageAroundDate(rows_.aliceChat, c.millis, 11, &error);
    EXPECT_EQ(error, "");
    // Alice's chat has more than 11 messages, so every case gets a full page.
    ASSERT_EQ(page.messages.size(), 11u);
    EXPECT_EQ(page.messages.front().rowId, all[c.firstIndex]);
    EXPECT_EQ(page.anchor, c.anchor);
    EXPECT_EQ(page.moreBefore, c.firstIndex > 0);
    EXPECT_EQ(page.moreAfter, c.firstIndex + 11 < all.size());
  }
  std::string error;
  // A chat with no messages has nothing to anchor on: an empty page.
  EXPECT_TRUE(store_->PageAroundDate(rows_.emptyChat, kStartMs, 10, &error).messages.empty());
}

TEST_F(ChatStoreTest, GroupMessagesAsAReaderSeesThem) {
  std::string error;
  const MessagePage page = store_->FirstPage(rows_.groupChat, 50, &error);
  EXPECT_EQ(error, "");
  // All ten group messages, system and deleted ones included.
  ASSERT_EQ(page.messages.size(), 10u);
  auto find = [&](int64_t id) -> const Message& {
    for (const Message& m : page.messages) {
      if (m.rowId == id)
        return m;
    }
    ADD_FAILURE() << "no message " << id;
    return page.messages.front();
  };

  const Message& created = find(rows_.groupCreated);
  EXPECT_EQ(created.kind, MessageKind::kSystem);
  ASSERT_TRUE(created.system);
  EXPECT_EQ(created.system->action, 11);
  EXPECT_EQ(created.system->text, "Book club");

  const Message& added = find(rows_.groupAdded);
  ASSERT_TRUE(added.system);
  EXPECT_EQ(added.system->action, 12);
  ASSERT_EQ(added.system->participants.size(), 2u);
  EXPECT_EQ(added.system->participants[0].name, "Bob (profile)");
  EXPECT_EQ(added.system->participants[1].number, "+33612345678");
  EXPECT_EQ(added.sender.name, "Alice Example");

  EXPECT_EQ(find(rows_.deleted).kind, MessageKind::kDeleted);
  EXPECT_EQ(find(rows_.deleted).text, "");

  const Message& emoji = find(rows_.emoji);
  EXPECT_EQ(emoji.kind, MessageKind::kText);
  EXPECT_EQ(emoji.text, kEmojiText);
  EXPECT_EQ(emoji.sender.jid, "4915112345678@s.whatsapp.net");
  EXPECT_EQ(find(rows_.rightToLeft).text, kRightToLeftText);

  // A huge text is cut in the page, at a character boundary, and whole in the details.
  const Message& huge = find(rows_.huge);
  // The cut steps back at most three bytes to a character start, so the kept text is within four
  // bytes of kPageTextBytes, and the byte after it must not be a continuation byte.
  EXPECT_TRUE(huge.textCut);
  EXPECT_LE(huge.text.size(), ChatStore::kPageTextBytes);
  EXPECT_GT(huge.text.size(), ChatStore::kPageTextBytes - 4);
  EXPECT_EQ(kHugeText.compare(0, huge.text.size(), huge.text), 0);
  EXPECT_NE(static_cast<unsigned char>(kHugeText[huge.text.size()]) & 0xC0, 0x80);
  // Details reads the same message without the page's limit.
  const std::optional<Message> whole = store_->Details(rows_.huge, &error);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->textCut);
  EXPECT_EQ(whole->text, kHugeText);

  const Message& reply = find(rows_.reply);
  ASSERT_TRUE(reply.quote);
  EXPECT_EQ(reply.quote->originalRowId, rows_.quoted);
  EXPECT_EQ(reply.quote->text, "Which book next?");
  EXPECT_EQ(reply.quote->sender.name, "Alice Example");
  EXPECT_TRUE(reply.fromMe);
  // Messages from this device carry no sender jid.
  EXPECT_EQ(reply.tick, Tick::kRead);
  EXPECT_EQ(reply.sender.jid, "");

  const Message& toMissing = find(rows_.replyToMissing);
  ASSERT_TRUE(toMissing.quote);
  // The quoted row points at no message in the backup, so no row id, yet its text and sender still
  // show.
  EXPECT_FALSE(toMissing.quote->originalRowId);
  EXPECT_EQ(toMissing.quote->text, "a message from before the backup");
  EXPECT_EQ(toMissing.quote->sender.name, "Bob (profile)");

  const Message& mine = find(rows_.mine);
  EXPECT_EQ(mine.tick, Tick::kDelivered);
  ASSERT_EQ(mine.reactions.size(), 2u);  // Bob's was taken back
  EXPECT_EQ(mine.reactions[0].emoji, "\xF0\x9F\x91\x8D");
  EXPECT_EQ(mine.reactions[0].sender.name, "Alice Example");
  EXPECT_EQ(mine.reactions[1].sender.jid, "33612345678@s.whatsapp.net");
  // Receipts are filled by Details, not on pages.
  EXPECT_FALSE(mine.receipts);  // details only
  const std::optional<Message> mineDetails = store_->Details(rows_.mine, &error);
  ASSERT_TRUE(mineDetails);
  ASSERT_TRUE(mineDetails->receipts);
  EXPECT_EQ(mineDetails->receipts->recipients, 2);
  EXPECT_EQ(mineDetails->receipts->delivered, 2);
  EXPECT_EQ(mineDetails->receipts->read, 1);
  EXPECT_EQ(error, "");
  // A row id that does not exist gives no message and no error.
  EXPECT_FALSE(store_->Details(999999, &error));
  EXPECT_EQ(error, "");
}

TEST_F(ChatStoreTest, OneToOneSenderIsTheChatsPerson) {
  std::string error;
  const MessagePage page = store_->FirstPage(rows_.aliceChat, 3, &error);
  ASSERT_EQ(page.messages.size(), 3u);
  for (const Message& m : page.messages) {
    if (m.fromMe) {
      EXPECT_EQ(m.sender.jid, "");
    } else {
      EXPECT_EQ(m.sender.name, "Alice Example");
    }
  }
}

TEST_F(ChatStoreTest, MediaResolvedInsideTheBackupOnly) {
  struct Case {
    const char* name;
    int64_t id;
    MediaKind kind;
    MediaPathState state;
  };
  // The escaping path names a file that exists outside the device folder and must come back
  // kRefused, not kFound; IMG-2.jpg has a path but no file and the video no path, both kMissing.
  const Case cases[] = {
      {"present", rows_.photo, MediaKind::kImage, MediaPathState::kFound},
      {"not in the backup", rows_.missingPhoto, MediaKind::kImage, MediaPathState::kMissing},
      {"never downloaded", rows_.notDownloaded, MediaKind::kVideo, MediaPathState::kMissing},
      {"path leading out", rows_.escaping, MediaKind::kFile, MediaPathState::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<Message> message = store_->Details(c.id, &error);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, MessageKind::kMedia);
    ASSERT_TRUE(message->media);
    EXPECT_EQ(message->media->kind, c.kind);
    EXPECT_EQ(message->media->file.state, c.state);
    EXPECT_EQ(message->media->sizeBytes, 4);
    EXPECT_EQ(message->media->caption, message->text);
    // A found file is given as its canonical path, so the expected one goes through fs::canonical
    // too.
    if (c.state == MediaPathState::kFound) {
      EXPECT_EQ(message->media->file.file,
                fs::canonical(device_ / "Media" / "WhatsApp Images" / "IMG-1.jpg"));
      EXPECT_EQ(message->media->fileName, "IMG-1.jpg");
    } else {
      EXPECT_TRUE(message->media->file.file.empty());
    }
  }
}

TEST_F(ChatStoreTest, ChatMediaByPagesNewestFirst) {
  // The video that was never downloaded has no path: not in the media list.
  std::vector<int64_t> expected;
  // Expected newest first, so each id goes to the front.
  for (const int64_t id : rows_.bobMedia) {
    if (id != rows_.notDownloaded)
      expected.insert(expected.begin(), id);
  }
  // Size 3 leaves a last page of one, 10 matches the ten entries exactly, 50 takes them all at
  // once.
  for (const size_t size : {1u, 3u, 10u, 50u}) {
    SCOPED_TRACE(size);
    std::vector<int64_t> seen;
    std::string error;
    std::optional<int64_t> before;
    // nextBefore is the cursor for the next, older page; its absence ends the walk.
    for (int guard = 0; guard < 100; ++guard) {
      const MediaPage page = store_->ChatMedia(rows_.bobChat, before, size, &error);
      EXPECT_LE(page.items.size(), size);
      for (const MediaEntry& item : page.items)
        seen.push_back(item.messageRowId);
      if (!page.nextBefore)
        break;
      before = page.nextBefore;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(seen, expected);
  }
  std::string error;
  // Alice's chat has no media.
  EXPECT_TRUE(store_->ChatMedia(rows_.aliceChat, std::nullopt, 10, &error).items.empty());
}

TEST_F(ChatStoreTest, SearchGivesTheTrueCount) {
  struct Case {
    const char* query;
    std::optional<int64_t> chat;
    size_t limit;
    int64_t total;
  };
  // total counts every match while hits is cut to `limit`, so limit 5 still reports 202, and an
  // empty query finds nothing.
  const Case cases[] = {
      // 150 in Bob's chat + 52 of Alice's ("Invoice"); the hidden and status chats' not counted.
      {"invoice", std::nullopt, 100, 202},
      {"INVOICE", std::nullopt, 5, 202},
      {"invoice", rows_.bobChat, 10, 150},
      {"100%_off", std::nullopt, 10, 75},  // % and _ are plain characters
      {"1%", std::nullopt, 10, 0},
      {"\xF0\x9F\x91\xA8", std::nullopt, 10, 1},                  // an emoji
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", std::nullopt, 10, 1},  // Hebrew
      {"nothing like this", std::nullopt, 10, 0},
      {"", std::nullopt, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string error;
    const SearchResult result = store_->Search(c.query, c.chat, c.limit, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.total, c.total);
    EXPECT_EQ(result.hits.size(), std::min<size_t>(c.limit, static_cast<size_t>(c.total)));
    for (const SearchHit& hit : result.hits) {
      ASSERT_LE(hit.matchOffset + hit.matchLength, hit.snippet.size());
      std::string matched = hit.snippet.substr(hit.matchOffset, hit.matchLength);
      std::string query = c.query;
      // std::tolower in the default C locale changes only A-Z, so the emoji and Hebrew queries
      // compare byte for byte.
      for (std::string* s : {&matched, &query}) {
        std::transform(s->begin(), s->end(), s->begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      }
      EXPECT_EQ(matched, query);
      if (c.chat) {
        EXPECT_EQ(hit.chatId, *c.chat);
      }
    }
  }
  // The newest first; the chat named.
  std::string error;
  // Bob's messages have the highest sort ids and times, so his newest "invoice" comes first, then
  // older ones with smaller row ids.
  const SearchResult result = store_->Search("invoice", std::nullopt, 3, &error);
  ASSERT_EQ(result.hits.size(), 3u);
  EXPECT_EQ(result.hits[0].chatId, rows_.bobChat);
  EXPECT_EQ(result.hits[0].chatName, "Bob (profile)");
  EXPECT_GT(result.hits[0].messageRowId, result.hits[1].messageRowId);
  EXPECT_EQ(result.hits[0].snippet, "the invoice 100%_off #149");
}

TEST_F(ChatStoreTest, SearchSnippetOfAHugeText) {
  std::string error;
  // The query is one five-byte unit of kHugeText, present thousands of times in one message: it
  // counts once, and the snippet stays short.
  const SearchResult result = store_->Search("a\xF0\x9F\x98\x80", rows_.groupChat, 10, &error);
  EXPECT_EQ(result.total, 1);
  ASSERT_EQ(result.hits.size(), 1u);
  EXPECT_LE(result.hits[0].snippet.size(), 200u);
}

// Each test's backups in a folder of its own.
class ChatStoreOpenTest : public ::testing::Test {
 protected:
  // An empty path means the temporary folder could not be made.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  // The files of an empty device folder `name`, its Databases folder made.
  BackupFiles NewDevice(const std::string& name) const {
    const fs::path device = folder_.path() / name;
    fs::create_directories(device / "Databases");
    return BackupFiles::InDeviceFolder(device);
  }

  TempFolder folder_{"chat-store-open"};
};

TEST_F(ChatStoreOpenTest, LayoutsAndFailures) {
  struct Case {
    const char* name;
    std::optional<fx::Layout> layout;  // empty: the file below
    const char* content;               // written when there is no layout; null: no file
    DatabaseLayout expected;
  };
  const Case cases[] = {
      {"today's layout", fx::Layout::kModern, nullptr, DatabaseLayout::kJidChatMessage},
      {"no media table", fx::Layout::kNoMediaTable, nullptr, DatabaseLayout::kUnknown},
      {"messages table", fx::Layout::kMessagesTable, nullptr, DatabaseLayout::kUnknown},
      {"single table", fx::Layout::kLegacy, nullptr, DatabaseLayout::kUnknown},
      {"not a database", std::nullopt, "this is no SQLite file at all, not even close....",
       DatabaseLayout::kUnknown},
      {"no file", std::nullopt, nullptr, DatabaseLayout::kUnknown},
  };
  // Each case gets its own numbered device folder, so files from one case cannot reach the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupFiles files = NewDevice(std::to_string(++n));
    if (c.layout) {
      fx::Builder builder(files.messageDatabase, *c.layout);
      builder.Finish();
    } else if (c.content != nullptr) {
      // Plain text where the database should be: it must not open as a store.
      std::ofstream(files.messageDatabase) << c.content;
    }
    std::string error;
    const std::unique_ptr<ChatStore> store = OpenChatStore(files, &error);
    if (c.expected == DatabaseLayout::kUnknown) {
      EXPECT_EQ(store, nullptr);
      // On failure the error names the message database's path.
      EXPECT_NE(error.find(files.messageDatabase.string()), std::string::npos) << error;
    } else {
      ASSERT_NE(store, nullptr) << error;
      EXPECT_EQ(store->layout(), c.expected);
      // No contacts database: numbers only, and no complaint.
      EXPECT_TRUE(store->Chats("", &error).empty());
      EXPECT_EQ(error, "");
    }
  }
  // With no database at all the probe answers kUnknown.
  EXPECT_EQ(ProbeLayout(nullptr), DatabaseLayout::kUnknown);
}

// A database of today's layout without the tables beside the messages (quotes, reactions,
// receipts, system events): the messages read all the same, without those parts.
TEST_F(ChatStoreOpenTest, OptionalTablesMissing) {
  const BackupFiles files = NewDevice("bare");
  int64_t chat = 0;
  int64_t system = 0;
  int64_t mine = 0;
  {
    // Built without kAroundMessageTables, and message_quoted dropped below, so reactions,
    // receipts, system rows and quotes have no tables.
    fx::Builder b(files.messageDatabase, fx::Layout::kModern);
    chat = b.AddChat(Chat(b.AddJid(fx::JidRow::Group("1203630001"))));
    system = b.AddMessage(Msg(chat, "Old name", 0, fx::kMessageSystem));
    mine = b.AddMessage(Mine(chat, "hello", 13));
    b.Execute("DROP TABLE message_quoted");
    b.Finish();
  }
  std::string error;
  const std::unique_ptr<ChatStore> store = OpenChatStore(files, &error);
  ASSERT_NE(store, nullptr) << error;
  const MessagePage page = store->FirstPage(chat, 10, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(page.messages.size(), 2u);
  EXPECT_EQ(page.messages[0].rowId, system);
  ASSERT_TRUE(page.messages[0].system);
  // No message_system row: the action comes back as -1, while the text is still read from the
  // message.
  EXPECT_EQ(page.messages[0].system->action, -1);
  EXPECT_EQ(page.messages[0].system->text, "Old name");
  EXPECT_EQ(page.messages[1].rowId, mine);
  EXPECT_FALSE(page.messages[1].quote);
  EXPECT_TRUE(page.messages[1].reactions.empty());
  const std::optional<Message> details = store->Details(mine, &error);
  ASSERT_TRUE(details);
  EXPECT_FALSE(details->receipts);
  EXPECT_EQ(error, "");
}

// A damaged file: what can be read is returned, and the failure is named.
TEST_F(ChatStoreOpenTest, DamagedDatabaseReportsTheError) {
  const BackupFiles files = NewDevice("damaged");
  int64_t chat = 0;
  {
    fx::Builder b(files.messageDatabase, fx::Layout::kModern);
    chat = b.AddChat(Chat(b.AddJid(fx::JidRow::User("447700900101"))));
    // About 3000 rows of over 200 bytes each, so the table spans many pages and a quarter of the
    // file lies well inside it.
    for (int i = 0; i < 3000; ++i)
      b.AddMessage(Msg(chat, "message number " + std::to_string(i) + std::string(200, 'x')));
    b.Finish();
  }
  // Garbage over a few pages of the message table (the schema on the first page stays whole).
  {
    std::fstream file(files.messageDatabase, std::ios::in | std::ios::out | std::ios::binary);
    // Writes 12288 bytes of 0xFF starting a quarter of the way in: three pages at SQLite's default
    // page size of 4096.
    file.seekp(static_cast<std::streamoff>(fs::file_size(files.messageDatabase) / 4));
    const std::string garbage(3 * 4096, '\xFF');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  std::string error;
  // Opening still works because the schema page is whole; the damage shows only when rows are
  // read.
  const std::unique_ptr<ChatStore> store = OpenChatStore(files, &error);
  ASSERT_NE(store, nullptr) << error;
  // The search scans the message table and meets the damaged pages; its result is ignored, only
  // the error is checked.
  store->Search("number", std::nullopt, 10, &error);
  EXPECT_NE(error.find(files.messageDatabase.string()), std::string::npos) << error;
  // SQLite's own message for such damage contains "malformed", and the store passes it on.
  EXPECT_NE(error.find("malformed"), std::string::npos) << error;
}

}  // namespace
}  // namespace ostrevan::report
