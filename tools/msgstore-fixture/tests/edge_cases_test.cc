// Each edge-case switch writes the rows that show its rule, and only when it is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db_reader.h"
#include "export_sql.h"
#include "msgstore_fixture/fixture.h"

namespace msgstore_fixture::testing {
namespace {

// The chat query's rows by chat id.
std::map<std::int64_t, Row> VisibleChats(const DbReader& db) {
  std::map<std::int64_t, Row> out;
  for (const Row& r : db.Query(kChatQuery))
    out[std::stoll(*r[0])] = r;
  return out;
}

std::vector<Row> Messages(const DbReader& db, std::int64_t chat) {
  return db.Query(kMessageQuery, {chat});
}

std::string RawJidOfChat(const DbReader& db, std::int64_t chat) {
  return db
      .Value(
          "SELECT j.raw_string FROM chat c JOIN jid j ON j._id = c.jid_row_id "
          "WHERE c._id = ?1",
          {chat})
      .value_or("<null>");
}

void CheckHidden(const DbReader& db, const EdgeCaseRows& e) {
  EXPECT_EQ(db.Value("SELECT hidden FROM chat WHERE _id = ?1", {e.hiddenChat}), "1");
  EXPECT_FALSE(Messages(db, e.hiddenChat).empty());
  EXPECT_EQ(VisibleChats(db).count(e.hiddenChat), 0u);
}

void CheckNullHidden(const DbReader& db, const EdgeCaseRows& e) {
  EXPECT_EQ(db.Value("SELECT hidden FROM chat WHERE _id = ?1", {e.nullHiddenChat}), std::nullopt);
  EXPECT_FALSE(Messages(db, e.nullHiddenChat).empty());
  // The export's chat query keeps a chat whose hidden column is NULL.
  EXPECT_EQ(VisibleChats(db).count(e.nullHiddenChat), 1u);
}

void CheckStatus(const DbReader& db, const EdgeCaseRows& e) {
  EXPECT_EQ(RawJidOfChat(db, e.statusBroadcastChat), "status@broadcast");
  const std::string suffix = RawJidOfChat(db, e.statusSuffixChat);
  EXPECT_TRUE(suffix.ends_with("@status")) << suffix;
  const auto visible = VisibleChats(db);
  for (std::int64_t chat : {e.statusBroadcastChat, e.statusSuffixChat}) {
    EXPECT_EQ(visible.count(chat), 1u) << "the reader, not the query, drops status chats";
    EXPECT_FALSE(Messages(db, chat).empty());
  }
}

void CheckNullCreated(const DbReader& db, const EdgeCaseRows& e) {
  const auto visible = VisibleChats(db);
  ASSERT_EQ(visible.count(e.nullCreatedChat), 1u);
  EXPECT_EQ(visible.at(e.nullCreatedChat)[5], std::nullopt);
  EXPECT_FALSE(Messages(db, e.nullCreatedChat).empty());
}

void CheckMissingJid(const DbReader& db, const EdgeCaseRows& e) {
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM jid WHERE _id = (SELECT jid_row_id FROM chat "
                      "WHERE _id = ?1)",
                      {e.missingJidChat}),
            0);
  const auto visible = VisibleChats(db);
  ASSERT_EQ(visible.count(e.missingJidChat), 1u);
  EXPECT_EQ(visible.at(e.missingJidChat)[3], std::nullopt);
  EXPECT_FALSE(Messages(db, e.missingJidChat).empty());
}

void CheckEmpty(const DbReader& db, const EdgeCaseRows& e) {
  const auto visible = VisibleChats(db);
  ASSERT_EQ(visible.count(e.emptyChat), 1u);
  EXPECT_NE(visible.at(e.emptyChat)[3], std::nullopt);
  EXPECT_NE(visible.at(e.emptyChat)[5], std::nullopt);
  EXPECT_TRUE(Messages(db, e.emptyChat).empty());
}

void CheckSystem(const DbReader& db, const EdgeCaseRows& e) {
  std::vector<std::int64_t> system;
  std::size_t others = 0;
  for (const Row& r : Messages(db, e.systemChat)) {
    if (r[6] == "7") {
      system.push_back(std::stoll(*r[0]));
    } else {
      EXPECT_EQ(r[6], "0");
      ++others;
    }
  }
  EXPECT_EQ(system, e.systemMessages);
  EXPECT_EQ(system.size(), 2u);
  EXPECT_GE(others, 2u);
}

void CheckOddText(const DbReader& db, const EdgeCaseRows& e) {
  EXPECT_EQ(db.Value("SELECT j.type FROM chat c JOIN jid j ON j._id = c.jid_row_id "
                     "WHERE c._id = ?1",
                     {e.oddTextChat}),
            "1");
  bool quote = false, newline = false, astral = false, null = false, empty = false, mine = false;
  std::vector<std::int64_t> ids;
  for (const Row& r : Messages(db, e.oddTextChat)) {
    ids.push_back(std::stoll(*r[0]));
    mine = mine || r[2] == "1";
    if (!r[1]) {
      null = true;
      continue;
    }
    const std::string& t = *r[1];
    EXPECT_EQ(t.find('\0'), std::string::npos);
    quote = quote || t.find('"') != std::string::npos;
    newline = newline || t.find('\n') != std::string::npos;
    astral = astral || std::any_of(t.begin(), t.end(), [](char ch) {
               return (static_cast<unsigned char>(ch) & 0xF8) == 0xF0;
             });
    empty = empty || t.empty();
  }
  EXPECT_EQ(ids, e.oddTextMessages);
  EXPECT_TRUE(quote && newline && astral && null && empty && mine);
}

void CheckUnknownSender(const DbReader& db, const EdgeCaseRows& e) {
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM jid WHERE _id = (SELECT sender_jid_row_id FROM "
                      "message WHERE _id = ?1)",
                      {e.unknownSenderMessage}),
            0);
  EXPECT_NE(
      db.Value("SELECT sender_jid_row_id FROM message WHERE _id = ?1", {e.unknownSenderMessage}),
      std::nullopt);
  EXPECT_EQ(db.Value("SELECT sender_jid_row_id FROM message WHERE _id = ?1", {e.nullSenderMessage}),
            std::nullopt);
}

void CheckNullFields(const DbReader& db, const EdgeCaseRows& e) {
  EXPECT_EQ(db.Query("SELECT status, message_type, timestamp, received_timestamp FROM message "
                     "WHERE _id = ?1",
                     {e.nullFieldsMessage})[0],
            (Row{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

void CheckOutOfOrder(const DbReader& db, const EdgeCaseRows& e) {
  std::vector<std::int64_t> ids;
  for (const Row& r : Messages(db, e.outOfOrderChat))
    ids.push_back(std::stoll(*r[0]));
  EXPECT_EQ(ids, e.outOfOrderMessages);
  EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()));
}

void CheckRawString(const DbReader& db, const EdgeCaseRows& e) {
  std::map<std::int64_t, Cell> raw;
  for (const Row& r : db.Query(kJidQuery))
    raw[std::stoll(*r[0])] = r[3];
  EXPECT_EQ(raw.at(e.nullRawStringJid), std::nullopt);
  EXPECT_EQ(raw.at(e.emptyRawStringJid), "");
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message WHERE sender_jid_row_id IN (?1, ?2)",
                      {e.nullRawStringJid, e.emptyRawStringJid}),
            2);
}

void CheckMedia(const DbReader& db, const EdgeCaseRows& e) {
  // Columns of the media query by message row id, and each message's type.
  std::map<std::int64_t, Row> listed;
  for (const Row& r : db.Query(kMediaQuery))
    listed[std::stoll(*r[0])] = r;
  auto column = [&](std::int64_t id, std::size_t index) {
    EXPECT_EQ(listed.count(id), 1u) << id;
    return listed.count(id) ? listed.at(id)[index] : Cell("<absent>");
  };
  auto type = [&](std::int64_t id) {
    return db.Value("SELECT message_type FROM message WHERE _id = ?1", {id});
  };
  EXPECT_EQ(column(e.zeroLengthMedia, 3), "0");
  EXPECT_EQ(column(e.nullLengthMedia, 3), std::nullopt);
  EXPECT_EQ(listed.count(e.nullPathMedia), 0u);
  EXPECT_EQ(
      db.Scalar("SELECT count(*) FROM message_media WHERE message_row_id = ?1", {e.nullPathMedia}),
      1);

  struct NoExtension {
    std::int64_t id;
    Cell mime;
  };
  for (const NoExtension& c :
       {NoExtension{e.opusWithoutExtension, "audio/ogg; codecs=opus"},
        NoExtension{e.videoWithoutExtension, "video/mp4"},
        NoExtension{e.imageWithoutExtension, "image/jpeg"},
        NoExtension{e.unknownMimeWithoutExtension, "application/octet-stream"},
        NoExtension{e.nullMimeWithoutExtension, std::nullopt}}) {
    SCOPED_TRACE(c.mime.value_or("NULL"));
    const Cell path = column(c.id, 2);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->find('.'), std::string::npos) << *path;
    EXPECT_EQ(column(c.id, 7), c.mime);
    EXPECT_EQ(column(c.id, 8), std::nullopt);
    EXPECT_NE(type(c.id), "0");
  }
  EXPECT_EQ(column(e.mediaNameExtension, 2)->find('.'), std::string::npos);
  EXPECT_EQ(column(e.mediaNameExtension, 8), "Quarterly report.pdf");

  EXPECT_EQ(column(e.nullMediaDate, 4), std::nullopt);
  EXPECT_EQ(column(e.zeroMediaDate, 4), "0");
  EXPECT_EQ(column(e.blankMediaDate, 4), " \r\n");
  EXPECT_EQ(db.Value("SELECT typeof(media_key_timestamp) FROM message_media "
                     "WHERE message_row_id = ?1",
                     {e.blankMediaDate}),
            "text");
  EXPECT_EQ(type(e.mediaOnTextMessage), "0");
  EXPECT_GT(std::stoll(*column(e.mediaOnTextMessage, 3)), 0);
  // Every media edge row is a message of the one media chat, so one export shows them all.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message_media WHERE chat_row_id = ?1", {e.mediaChat}),
            db.Scalar("SELECT count(*) FROM message WHERE chat_row_id = ?1 AND _id IN "
                      "(SELECT message_row_id FROM message_media)",
                      {e.mediaChat}));
}

struct EdgeCase {
  const char* name;
  bool FixtureOptions::*flag;
  std::int64_t EdgeCaseRows::*row;  // filled exactly when the switch is on
  void (*check)(const DbReader&, const EdgeCaseRows&);
};

const EdgeCase kCases[] = {
    {"hiddenChat", &FixtureOptions::hiddenChat, &EdgeCaseRows::hiddenChat, CheckHidden},
    {"nullHiddenChat", &FixtureOptions::nullHiddenChat, &EdgeCaseRows::nullHiddenChat,
     CheckNullHidden},
    {"statusBroadcast", &FixtureOptions::statusBroadcast, &EdgeCaseRows::statusBroadcastChat,
     CheckStatus},
    {"nullCreatedTimestamp", &FixtureOptions::nullCreatedTimestamp, &EdgeCaseRows::nullCreatedChat,
     CheckNullCreated},
    {"missingJidRow", &FixtureOptions::missingJidRow, &EdgeCaseRows::missingJidChat,
     CheckMissingJid},
    {"emptyChat", &FixtureOptions::emptyChat, &EdgeCaseRows::emptyChat, CheckEmpty},
    {"systemMessages", &FixtureOptions::systemMessages, &EdgeCaseRows::systemChat, CheckSystem},
    {"oddText", &FixtureOptions::oddText, &EdgeCaseRows::oddTextChat, CheckOddText},
    {"unknownSender", &FixtureOptions::unknownSender, &EdgeCaseRows::unknownSenderMessage,
     CheckUnknownSender},
    {"nullMessageFields", &FixtureOptions::nullMessageFields, &EdgeCaseRows::nullFieldsMessage,
     CheckNullFields},
    {"outOfOrderSortIds", &FixtureOptions::outOfOrderSortIds, &EdgeCaseRows::outOfOrderChat,
     CheckOutOfOrder},
    {"jidWithoutRawString", &FixtureOptions::jidWithoutRawString, &EdgeCaseRows::nullRawStringJid,
     CheckRawString},
    {"mediaEdgeCases", &FixtureOptions::mediaEdgeCases, &EdgeCaseRows::mediaChat, CheckMedia},
};

FixtureOptions TinyBulk() {
  FixtureOptions o;
  o.chats = 3;
  o.messagesPerChat = 4;
  o.systemShare = 0;
  return o;
}

TEST(FixtureEdgeCases, EachSwitchWritesItsRows) {
  for (const EdgeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FixtureOptions o = TinyBulk();
    o.*c.flag = true;
    const GenerateSummary s = WriteFixture(dir / "m.db", o);
    EXPECT_NE(s.edge.*c.row, 0);
    for (const EdgeCase& other : kCases) {
      if (&other != &c) {
        EXPECT_EQ(s.edge.*other.row, 0) << other.name;
      }
    }
    EXPECT_GT(s.messages + s.chats + s.jids, s.bulkMessages + s.bulkChats);
    c.check(DbReader(dir / "m.db"), s.edge);
  }
}

TEST(FixtureEdgeCases, AllTogetherAndNoneAtAll) {
  TempDir dir;
  FixtureOptions o = TinyBulk();
  const GenerateSummary none = WriteFixture(dir / "none.db", o);
  for (const EdgeCase& c : kCases)
    EXPECT_EQ(none.edge.*c.row, 0) << c.name;
  EXPECT_EQ(none.chats, none.bulkChats);
  EXPECT_EQ(none.messages, none.bulkMessages);

  o.EnableAllEdgeCases();
  const GenerateSummary all = WriteFixture(dir / "all.db", o);
  EXPECT_EQ(all.bulkChats, o.chats);
  EXPECT_EQ(all.bulkMessages, o.chats * o.messagesPerChat);
  DbReader db(dir / "all.db");
  for (const EdgeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check(db, all.edge);
  }
}

TEST(FixtureEdgeCases, MediaRowsNeedTheMediaTable) {
  TempDir dir;
  FixtureOptions o = TinyBulk();
  o.layout = Layout::kNoMediaTable;
  o.EnableAllEdgeCases();
  const GenerateSummary s = WriteFixture(dir / "m.db", o);
  EXPECT_EQ(s.edge.mediaChat, 0);
  EXPECT_EQ(s.mediaRows, 0);
  EXPECT_NE(s.edge.hiddenChat, 0);
}

}  // namespace
}  // namespace msgstore_fixture::testing
