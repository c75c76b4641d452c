// Bulk generation, layouts, schema and the row helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <stdexcept>

#include "db_reader.h"
#include "export_sql.h"
#include "msgstore_fixture/fixture.h"

namespace msgstore_fixture::testing {
namespace {

FixtureOptions Small(std::uint64_t seed = 7) {
  FixtureOptions o;
  o.seed = seed;
  o.chats = 12;
  o.messagesPerChat = 30;
  o.mediaShare = 0.25;
  o.groupShare = 0.5;
  return o;
}

std::string DumpOf(const std::filesystem::path& path) {
  return DbReader(path).Dump();
}

TEST(FixtureGenerate, SameSeedGivesSameRowsAndOtherSeedDoesNot) {
  for (Layout layout : {Layout::kModern, Layout::kNoMediaTable, Layout::kLegacy}) {
    SCOPED_TRACE(std::string(LayoutName(layout)));
    TempDir dir;
    FixtureOptions o = Small();
    o.layout = layout;
    o.EnableAllEdgeCases();
    WriteFixture(dir / "a.db", o);
    WriteFixture(dir / "b.db", o);
    o.seed = 8;
    WriteFixture(dir / "c.db", o);
    const std::string a = DumpOf(dir / "a.db");
    EXPECT_GT(a.size(), 10'000u);
    EXPECT_EQ(a, DumpOf(dir / "b.db"));
    EXPECT_NE(a, DumpOf(dir / "c.db"));
  }
}

TEST(FixtureGenerate, WritesTheRequestedCounts) {
  struct Case {
    std::int64_t chats;
    std::int64_t perChat;
    std::optional<std::int64_t> total;
    double mediaShare;
    double groupShare;
  };
  const Case cases[] = {
      {10, 25, std::nullopt, 0.1, 0.2}, {7, 0, std::nullopt, 0.5, 1.0},
      {40, 99, 1234, 0.33, 0.0},        {3, 5, 0, 0.1, 0.34},
      {1, 1, std::nullopt, 1.0, 0.0},   {0, 10, std::nullopt, 0.1, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chats " << c.chats << " perChat " << c.perChat
                                      << " total " << c.total.value_or(-1) << " media "
                                      << c.mediaShare << " groups " << c.groupShare);
    TempDir dir;
    FixtureOptions o;
    o.chats = c.chats;
    o.messagesPerChat = c.perChat;
    o.totalMessages = c.total;
    o.mediaShare = c.mediaShare;
    o.groupShare = c.groupShare;
    const GenerateSummary s = WriteFixture(dir / "m.db", o);
    const std::int64_t messages = c.total.value_or(c.chats * c.perChat);
    const auto media = std::llround(c.mediaShare * static_cast<double>(messages));
    const auto groups = std::llround(c.groupShare * static_cast<double>(c.chats));
    DbReader db(dir / "m.db");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM chat"), c.chats);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM message"), messages);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM message_media"), media);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM chat c JOIN jid j ON j._id = c.jid_row_id "
                        "WHERE j.type = 1"),
              groups);
    if (!c.total) {
      EXPECT_EQ(db.Scalar("SELECT count(*) FROM (SELECT count(m._id) AS n FROM chat c LEFT JOIN "
                          "message m ON m.chat_row_id = c._id GROUP BY c._id) WHERE n != ?1",
                          {c.perChat}),
                0);
    }
    EXPECT_EQ(s.chats, c.chats);
    EXPECT_EQ(s.messages, messages);
    EXPECT_EQ(s.mediaRows, media);
    EXPECT_EQ(s.groupChats, groups);
    EXPECT_EQ(s.jids, db.Scalar("SELECT count(*) FROM jid"));
    EXPECT_EQ(s.replies, db.Scalar("SELECT count(*) FROM message_quoted"));
  }
}

TEST(FixtureGenerate, RejectsOptionsOutOfRange) {
  struct Case {
    const char* what;
    void (*change)(FixtureOptions&);
  };
  const Case cases[] = {
      {"negative chats", [](FixtureOptions& o) { o.chats = -1; }},
      {"negative per chat", [](FixtureOptions& o) { o.messagesPerChat = -1; }},
      {"negative total", [](FixtureOptions& o) { o.totalMessages = -5; }},
      {"messages without chats",
       [](FixtureOptions& o) {
         o.chats = 0;
         o.totalMessages = 5;
       }},
      {"media share above 1", [](FixtureOptions& o) { o.mediaShare = 1.5; }},
      {"group share below 0", [](FixtureOptions& o) { o.groupShare = -0.1; }},
      {"media share NaN", [](FixtureOptions& o) { o.mediaShare = std::nan(""); }},
      {"empty time range", [](FixtureOptions& o) { o.endMillis = o.startMillis; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FixtureOptions o = Small();
    c.change(o);
    EXPECT_THROW(WriteFixture(dir / "x.db", o), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.db"));
  }
}

TEST(FixtureGenerate, ContentLooksLikeAPhoneDatabase) {
  TempDir dir;
  FixtureOptions o = Small(3);
  o.chats = 30;
  WriteFixture(dir / "m.db", o);
  DbReader db(dir / "m.db");

  const std::regex userJid(R"(\d{8,15}@s\.whatsapp\.net)");
  const std::regex groupJid(R"((120363\d{12}|\d{8,15}-\d{10})@g\.us)");
  for (const Row& r : db.Query("SELECT type, raw_string FROM jid")) {
    if (*r[0] == "0") {
      EXPECT_TRUE(std::regex_match(*r[1], userJid)) << *r[1];
    }
    if (*r[0] == "1") {
      EXPECT_TRUE(std::regex_match(*r[1], groupJid)) << *r[1];
    }
  }
  // File names carry the day of the message and the extension of the mime type.
  const std::regex mediaPath(
      R"(Media/WhatsApp (Images/(Sent/)?IMG-\d{8}-WA\d{4}\.jpg|Video/(Sent/)?VID-\d{8}-WA\d{4}\.mp4|)"
      R"(Voice Notes/\d{6}/PTT-\d{8}-WA\d{4}\.opus|Documents/(Sent/)?[^/]+\.(pdf|docx|xlsx|txt)|)"
      R"(Stickers/STK-\d{8}-WA\d{4}\.webp|Animated Gifs/(Sent/)?VID-\d{8}-WA\d{4}\.mp4))");
  const auto media = db.Query(
      "SELECT mm.file_path, mm.mime_type, m.message_type, mm.file_length, "
      "strftime('%Y%m%d', m.timestamp / 1000, 'unixepoch'), mm.chat_row_id = m.chat_row_id "
      "FROM message_media mm JOIN message m ON m._id = mm.message_row_id");
  ASSERT_FALSE(media.empty());
  for (const Row& r : media) {
    EXPECT_TRUE(std::regex_match(*r[0], mediaPath)) << *r[0];
    EXPECT_NE(*r[2], "0");
    EXPECT_GT(std::stoll(*r[3]), 0);
    EXPECT_EQ(*r[5], "1");
    if (r[0]->find("IMG-") != std::string::npos) {
      EXPECT_EQ(*r[1], "image/jpeg");
      EXPECT_NE(r[0]->find(*r[4]), std::string::npos) << *r[0] << " vs " << *r[4];
    }
    if (r[0]->find("PTT-") != std::string::npos) {
      EXPECT_EQ(*r[1], "audio/ogg; codecs=opus");
    }
  }

  // Times: inside the range, chats created before their first message, sort order = time order.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message WHERE timestamp < ?1 OR timestamp >= ?2",
                      {o.startMillis, o.endMillis}),
            0);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM chat c WHERE created_timestamp > "
                      "(SELECT min(timestamp) FROM message WHERE chat_row_id = c._id)"),
            0);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message a JOIN message b ON b.chat_row_id = "
                      "a.chat_row_id AND b.sort_id > a.sort_id AND b.timestamp < a.timestamp"),
            0);
  EXPECT_GT(db.Scalar("SELECT max(timestamp) - min(timestamp) FROM message"), 365 * 86400000LL);

  // Senders: participants in groups, 0 in one-to-one chats and for own messages.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message m JOIN chat c ON c._id = m.chat_row_id "
                      "JOIN jid j ON j._id = c.jid_row_id WHERE (j.type = 0 OR m.from_me = 1) "
                      "AND m.sender_jid_row_id != 0"),
            0);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message m JOIN chat c ON c._id = m.chat_row_id "
                      "JOIN jid j ON j._id = c.jid_row_id WHERE j.type = 1 AND m.from_me = 0 "
                      "AND m.sender_jid_row_id NOT IN (SELECT _id FROM jid WHERE type = 0)"),
            0);
  EXPECT_GT(db.Scalar("SELECT count(*) FROM message WHERE from_me = 1"), 0);
  EXPECT_GT(db.Scalar("SELECT count(*) FROM message WHERE from_me = 0"), 0);
  // Replies quote an earlier message of the same chat.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message_quoted q JOIN message m ON "
                      "m._id = q.message_row_id WHERE q.chat_row_id != m.chat_row_id"),
            0);
}

TEST(FixtureGenerate, BulkDataAvoidsEveryFilteredCase) {
  TempDir dir;
  FixtureOptions o = Small(11);
  o.systemShare = 0;
  WriteFixture(dir / "m.db", o);
  DbReader db(dir / "m.db");
  EXPECT_EQ(db.Query(kChatQuery).size(), static_cast<std::size_t>(o.chats));
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message WHERE message_type = 7"), 0);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message_media WHERE file_path IS NULL OR "
                      "file_length IS NULL OR file_length = 0 OR media_key_timestamp IS NULL"),
            0);
}

TEST(FixtureSchema, ExportQueriesPrepareWhereTheirTablesExist) {
  struct Case {
    Layout layout;
    bool media, jids, chats, messages;
  };
  const Case cases[] = {
      {Layout::kModern, true, true, true, true},
      {Layout::kNoMediaTable, false, true, true, true},
      {Layout::kLegacy, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(LayoutName(c.layout)));
    TempDir dir;
    FixtureOptions o = Small();
    o.layout = c.layout;
    WriteFixture(dir / "m.db", o);
    DbReader db(dir / "m.db");
    auto expect = [&](const char* sql, bool prepares) {
      EXPECT_EQ(db.PrepareCode(sql), prepares ? SQLITE_OK : SQLITE_ERROR) << sql;
    };
    expect(kMediaQuery, c.media);
    expect(kJidQuery, c.jids);
    expect(kChatQuery, c.chats);
    expect(kMessageQuery, c.messages);
    EXPECT_EQ(db.HasTable("message_media"), c.layout == Layout::kModern);
    EXPECT_EQ(db.HasTable("messages"), c.layout == Layout::kLegacy);
    EXPECT_EQ(db.HasTable("chat_list"), c.layout == Layout::kLegacy);
  }
}

TEST(FixtureSchema, ExportQueriesReturnTheGeneratedRows) {
  TempDir dir;
  FixtureOptions o = Small();
  o.systemShare = 0;
  WriteFixture(dir / "m.db", o);
  DbReader db(dir / "m.db");
  EXPECT_EQ(db.Query(kMediaQuery).size(),
            static_cast<std::size_t>(db.Scalar("SELECT count(*) FROM message_media")));
  EXPECT_EQ(db.Query(kJidQuery).size(),
            static_cast<std::size_t>(db.Scalar("SELECT count(*) FROM jid")));
  const auto chats = db.Query(kChatQuery);
  ASSERT_EQ(chats.size(), static_cast<std::size_t>(o.chats));
  // Newest conversation first, as the phone lists them.
  std::int64_t previousLast = INT64_MAX;
  for (const Row& chat : chats) {
    const auto messages = db.Query(kMessageQuery, {std::stoll(*chat[0])});
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(o.messagesPerChat));
    const std::int64_t last = std::stoll(*messages.back()[4]);
    EXPECT_LT(last, previousLast);
    previousLast = last;
  }
}

TEST(FixtureSchema, MessageQueryUsesTheChatIndex) {
  TempDir dir;
  WriteFixture(dir / "m.db", Small());
  DbReader db(dir / "m.db");
  std::string plan;
  for (const Row& r : db.Query(std::string("EXPLAIN QUERY PLAN ") + kMessageQuery, {1})) {
    plan += *r.back() + "\n";
  }
  EXPECT_NE(plan.find("message_chat_sort_id_index"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  std::set<std::string> indexes;
  for (const Row& r : db.Query("SELECT name FROM sqlite_master WHERE type = 'index'")) {
    indexes.insert(*r[0]);
  }
  for (const char* name :
       {"jid_key_index", "jid_raw_string_index", "message_key_index", "message_sort_id_index",
        "message_chat_sort_id_index", "message_media_chat_index"}) {
    EXPECT_EQ(indexes.count(name), 1u) << name;
  }
}

TEST(FixtureSchema, FinishedFileIsReadOnlyFriendly) {
  TempDir dir;
  WriteFixture(dir / "m.db", Small());
  // Nothing beside the database: no journal or WAL file that a read-only open would need.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"m.db"});
  DbReader db(dir / "m.db");
  EXPECT_EQ(*db.Value("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(*db.Value("PRAGMA integrity_check"), "ok");
  EXPECT_GT(db.Query(kChatQuery).size(), 0u);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db.handle(), "DELETE FROM message", nullptr, nullptr, &error),
            SQLITE_READONLY);
  sqlite3_free(error);
}

TEST(FixtureBuilder, RowHelpersWriteExactlyTheirValues) {
  TempDir dir;
  std::int64_t jid = 0, group = 0, chat = 0, emptyChat = 0, pinned = 0, first = 0, second = 0;
  {
    Builder b(dir / "m.db", Layout::kModern);
    jid = b.AddJid(JidRow::User("4915123456789"));
    group = b.AddJid(JidRow::Group("120363012345678901"));
    EXPECT_EQ(group, jid + 1);
    ChatRow c;
    c.jidRowId = jid;
    c.createdTimestamp = std::int64_t{1714500000000};
    chat = b.AddChat(c);
    c.jidRowId = group;
    c.subject = std::string("Family");
    emptyChat = b.AddChat(c);
    c.jidRowId = std::int64_t{12345};
    c.hidden = kNull;
    c.displayMessageSortId = std::int64_t{77};
    pinned = b.AddChat(c);

    MessageRow m;
    m.chatRowId = chat;
    m.fromMe = 1;
    m.status = std::int64_t{13};
    m.timestamp = std::int64_t{1714500001000};
    m.receivedTimestamp = std::int64_t{1714500001500};
    m.textData = std::string("Hallo \"du\" 👋\nzweite Zeile");
    first = b.AddMessage(m);
    m.fromMe = 0;
    m.messageType = kMessageAudio;
    m.textData = kNull;
    m.status = kNull;
    m.sortId = 5;
    second = b.AddMessage(m);
    MediaRow media;
    media.messageRowId = second;
    media.chatRowId = chat;
    media.filePath = std::string("Media/WhatsApp Voice Notes/202418/PTT-20240501-WA0003.opus");
    media.fileLength = std::int64_t{0};
    media.mediaKeyTimestamp = std::string(" \r\n");
    media.mimeType = std::string("audio/ogg; codecs=opus");
    EXPECT_EQ(b.AddMedia(media), second);
    b.AddReply(second, first);
    b.Finish();
  }
  DbReader db(dir / "m.db");
  EXPECT_EQ(
      db.Query("SELECT user, server, agent, device, type, raw_string FROM jid WHERE _id = ?1",
               {jid})[0],
      (Row{"4915123456789", "s.whatsapp.net", "0", "0", "0", "4915123456789@s.whatsapp.net"}));
  EXPECT_EQ(*db.Value("SELECT raw_string FROM jid WHERE _id = ?1", {group}),
            "120363012345678901@g.us");
  EXPECT_EQ(db.Query("SELECT text_data, status, message_type, sort_id, from_me FROM message "
                     "WHERE _id = ?1",
                     {first})[0],
            (Row{"Hallo \"du\" 👋\nzweite Zeile", "13", "0", std::to_string(first), "1"}));
  EXPECT_EQ(db.Query("SELECT text_data, status, sort_id FROM message WHERE _id = ?1", {second})[0],
            (Row{std::nullopt, std::nullopt, "5"}));
  EXPECT_EQ(db.Query("SELECT file_length, typeof(media_key_timestamp), media_key_timestamp, "
                     "mime_type, media_name FROM message_media WHERE message_row_id = ?1",
                     {second})[0],
            (Row{"0", "text", " \r\n", "audio/ogg; codecs=opus", std::nullopt}));
  // Derived summaries follow sort_id (the audio has the higher one); explicit ones stay.
  EXPECT_EQ(db.Query("SELECT display_message_row_id, display_message_sort_id, "
                     "last_message_row_id, sort_timestamp FROM chat WHERE _id = ?1",
                     {chat})[0],
            (Row{std::to_string(second), "5", std::to_string(second), "1714500001000"}));
  EXPECT_EQ(db.Query("SELECT display_message_sort_id, hidden, subject FROM chat WHERE _id = ?1",
                     {emptyChat})[0],
            (Row{std::nullopt, "0", "Family"}));
  EXPECT_EQ(
      db.Query("SELECT display_message_sort_id, hidden FROM chat WHERE _id = ?1", {pinned})[0],
      (Row{"77", std::nullopt}));
  EXPECT_EQ(db.Query("SELECT q.key_id = m.key_id, q.text_data, q.chat_row_id FROM "
                     "message_quoted q JOIN message m ON m._id = ?2 WHERE q.message_row_id = ?1",
                     {second, first})[0],
            (Row{"1", "Hallo \"du\" 👋\nzweite Zeile", std::to_string(chat)}));
}

TEST(FixtureBuilder, RefusesWhatItCannotWrite) {
  TempDir dir;
  {
    Builder b(dir / "m.db", Layout::kNoMediaTable);
    MediaRow media;
    media.messageRowId = 1;
    EXPECT_THROW(b.AddMedia(media), FixtureError);
    EXPECT_THROW(b.AddReply(1, 99), FixtureError);
    EXPECT_THROW(b.Execute("INSERT INTO nowhere VALUES (1)"), FixtureError);
    b.Finish();
    EXPECT_THROW(b.AddJid(JidRow::User("1")), FixtureError);
  }
  EXPECT_THROW(Builder(dir / "m.db", Layout::kModern), FixtureError);
  EXPECT_THROW(WriteFixture(dir / "m.db", Small()), FixtureError);
  EXPECT_TRUE(DbReader(dir / "m.db").HasTable("message"));
  // Duplicate keys surface when Finish() builds the unique indexes.
  Builder b(dir / "dup.db", Layout::kModern);
  b.AddJid(JidRow::User("4915123456789"));
  b.AddJid(JidRow::User("4915123456789"));
  EXPECT_THROW(b.Finish(), FixtureError);
}

TEST(FixtureBuilder, LegacyLayoutMapsRowsOntoTheOldTables) {
  TempDir dir;
  std::int64_t message = 0;
  {
    Builder b(dir / "m.db", Layout::kLegacy);
    const std::int64_t jid = b.AddJid(JidRow::Group("4915123456789-1588888888"));
    const std::int64_t member = b.AddJid(JidRow::User("447700900123"));
    ChatRow c;
    c.jidRowId = jid;
    c.subject = std::string("Old group");
    c.createdTimestamp = std::int64_t{1588888888000};
    const std::int64_t chat = b.AddChat(c);
    MessageRow m;
    m.chatRowId = chat;
    m.senderJidRowId = member;
    m.messageType = kMessageImage;
    m.timestamp = std::int64_t{1588888999000};
    message = b.AddMessage(m);
    MediaRow media;
    media.messageRowId = message;
    media.mimeType = std::string("image/jpeg");
    media.fileLength = std::int64_t{4096};
    b.AddMedia(media);
    b.Finish();
  }
  DbReader db(dir / "m.db");
  EXPECT_EQ(db.Query("SELECT key_remote_jid, remote_resource, media_wa_type, media_mime_type, "
                     "media_size FROM messages WHERE _id = ?1",
                     {message})[0],
            (Row{"4915123456789-1588888888@g.us", "447700900123@s.whatsapp.net", "1", "image/jpeg",
                 "4096"}));
  EXPECT_EQ(db.Query("SELECT key_remote_jid, subject, message_table_id FROM chat_list")[0],
            (Row{"4915123456789-1588888888@g.us", "Old group", std::to_string(message)}));
}

}  // namespace
}  // namespace msgstore_fixture::testing
