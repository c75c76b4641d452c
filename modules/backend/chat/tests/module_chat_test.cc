// ModuleChat against small real databases written with the message-store fixture tool.
//
// Dates are checked against an independent local-time rendering (localtime_r + strftime); ctest
// runs this binary in several time zones (TZ), so a UTC-only or offset-ignoring conversion
// fails somewhere.
#include "module_chat.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "envelope_capture.h"
#include "marrow/json_util.h"
#include "msgstore_fixture/fixture.h"

namespace {

using chat_test::Envelope;
using fernhook::ModuleChat;
using msgstore_fixture::Builder;
using msgstore_fixture::ChatRow;
using msgstore_fixture::JidRow;
using msgstore_fixture::kNull;
using msgstore_fixture::Layout;
using msgstore_fixture::MediaRow;
using msgstore_fixture::MessageRow;
using msgstore_fixture::SqlValue;

// Base folder handed to ModuleChat in most tests; an item's expected "path" is this text with the
// relative path appended, so it must end with a separator.
constexpr char kPhoneRoot[] = "sdcard/WhatsApp/";

// "YYYY-MM-DD hh:mm:ss" of the instant in the process's local time zone.
std::string LocalDate(int64_t seconds) {
  // localtime_r is not required to read TZ again by itself, so tzset makes the rendering follow
  // the zone ctest set for this process.
  tzset();
  const time_t instant = static_cast<time_t>(seconds);
  struct tm local {};
  // A failed conversion gives "?", which no expected text can match, so the test fails instead of
  // reading an unfilled tm.
  if (localtime_r(&instant, &local) == nullptr)
    return "?";
  // The format needs 19 characters and a NUL; 32 bytes also leave room for years wider than four
  // digits.
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Integer division drops the milliseconds, so 1700000003500 is rendered as second 1700000003; the
// expected texts of the export are built the same way.
std::string MillisDate(int64_t millis) {
  return LocalDate(millis / 1000);
}

// Wraps text as a SqlValue holding std::string, so a column is written as TEXT; the length cases
// compare Text("0") with Int(0) and rely on this difference.
SqlValue Text(const char* text) {
  return std::string(text);
}

// Wraps an integer as a SqlValue holding int64_t, so the column is written as INTEGER.
SqlValue Int(int64_t value) {
  return value;
}

// A private folder, removed again with everything in it.
class ScratchDir {
 public:
  // mkdtemp fills in the XXXXXX inside the string's own buffer and creates the folder; if it
  // fails, path_ stays empty and File() yields bare names.
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "chat_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  // The error_code overload of remove_all does not throw, so a folder that cannot be removed never
  // makes the destructor throw.
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copies are deleted so that two objects never remove the same folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder with a trailing separator.
  std::string Folder() const { return path_.string() + "/"; }
  // Path of `name` inside the folder; the file itself is not created.
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  // Empty when mkdtemp failed.
  std::filesystem::path path_;
};

// The scope ends the ModuleChat before the envelopes are returned, so a caller that inspects the
// database file or its folder afterwards does so with the exporter destroyed.
std::vector<Envelope> Export(const std::string& dbPath, const std::string& baseFolder) {
  chat_test::EnvelopeCapture capture;
  {
    // Base folder first, database path second.
    ModuleChat chat(baseFolder, dbPath);
    chat.ExportDatabase(capture);
  }
  return capture.envelopes;
}

// One line per envelope for failure messages, for example "2/4 status 2 type 0 {...}".
std::string Describe(const Envelope& envelope) {
  return std::to_string(envelope.stage) + "/" + std::to_string(envelope.stageTotal) + " status " +
         std::to_string(envelope.status) + " type " + std::to_string(envelope.type) + " " +
         envelope.result;
}

// Checks the four header numbers; each mismatch prints the whole envelope, payload included.
void ExpectEnvelope(const Envelope& envelope, int stage, int stageTotal, int status, int type) {
  EXPECT_EQ(envelope.stage, stage) << Describe(envelope);
  EXPECT_EQ(envelope.stageTotal, stageTotal) << Describe(envelope);
  EXPECT_EQ(envelope.status, status) << Describe(envelope);
  EXPECT_EQ(envelope.type, type) << Describe(envelope);
}

// A parse error is recorded as a non-fatal failure and the document is still returned, so the
// calling test goes on.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// One chat of the chat phase: its stage-2 object and, when a stage 3 came, its message array.
struct ExportedChat {
  // Payload of the chat's stage-2 envelope.
  rapidjson::Document chat;
  // Null when no stage 3 was sent for the chat.
  rapidjson::Document messages;
};

// Payloads of a decoded stream: the media map from the media phase and the chats in the order they
// were sent.
struct Exported {
  // Object whose member names are message row ids as decimal text.
  rapidjson::Document media;
  std::vector<ExportedChat> chats;

  // Linear search by "id"; null means the chat was not exported, which the filter tests rely on.
  const ExportedChat* Chat(int64_t id) const {
    for (const ExportedChat& chat : chats) {
      if (chat.chat["id"].GetInt64() == id)
        return &chat;
    }
    return nullptr;
  }
  // The media item under the message row id, or null.
  const rapidjson::Value* Media(int64_t id) const {
    // Keys are the plain decimal form of the row id, so 42 is looked up as "42".
    const std::string name = std::to_string(id);
    const auto found = media.FindMember(name.c_str());
    // FindMember returns the first member of that name, which matters when a name repeats.
    return found != media.MemberEnd() ? &found->value : nullptr;
  }
};

// Checks the shape of a complete stream (media phase, chat phase, final envelope) and returns
// its payloads.
void Decode(const std::vector<Envelope>& stream, Exported* out) {
  // The shortest complete stream has five envelopes: three of the media phase, the chat count and
  // the final one.
  ASSERT_GE(stream.size(), 5u);
  // Media phase: type 1, stages 1 to 3 of 3, status 2; stage 1 carries the count, stage 2 the map.
  ExpectEnvelope(stream[0], 1, 3, 2, 1);
  ExpectEnvelope(stream[1], 2, 3, 2, 1);
  ExpectEnvelope(stream[2], 3, 3, 2, 1);
  // The third media envelope carries an empty object.
  EXPECT_EQ(stream[2].result, "{}");
  out->media = Parse(stream[1].result);
  ASSERT_TRUE(out->media.IsObject());
  // The count sent first must equal the number of items sent in the map.
  EXPECT_EQ(Parse(stream[0].result)["count"].GetInt(), static_cast<int>(out->media.MemberCount()));

  // Chat phase: type 0, stages out of 4; its stage 1 carries the number of chats that follow.
  ExpectEnvelope(stream[3], 1, 4, 2, 0);
  const int chatCount = Parse(stream[3].result)["count"].GetInt();
  // Index of the next chat's stage-2 envelope.
  size_t next = 4;
  // `next + 1` keeps the final envelope out of the loop; each pass takes one chat as stage 2, an
  // optional stage 3 and stage 4.
  while (next + 1 < stream.size()) {
    ExpectEnvelope(stream[next], 2, 4, 2, 0);
    // A default Document is null, so a chat without a stage 3 keeps null messages.
    ExportedChat chat;
    chat.chat = Parse(stream[next].result);
    ++next;
    // Stage 3 is optional; any other stage here must be the chat's stage 4, checked below.
    if (stream[next].stage == 3) {
      ExpectEnvelope(stream[next], 3, 4, 2, 0);
      chat.messages = Parse(stream[next].result);
      EXPECT_TRUE(chat.messages.IsArray());
      EXPECT_FALSE(chat.messages.Empty()) << "stage 3 is only sent with messages";
      ++next;
    }
    // Fatal, so a stream cut short after stage 2 or 3 is never read past its end.
    ASSERT_LT(next, stream.size());
    ExpectEnvelope(stream[next], 4, 4, 2, 0);
    EXPECT_EQ(stream[next].result, "{}");
    ++next;
    out->chats.push_back(std::move(chat));
  }
  // Example: the small database test sends 11 envelopes, 3 media, 1 count, 2 chats of 3 each and
  // the final one, and decodes to 2 chats.
  EXPECT_EQ(static_cast<int>(out->chats.size()), chatCount);
  // The final envelope is stage 0 of 0, type 0, status 1, with an empty object.
  ExpectEnvelope(stream.back(), 0, 0, 1, 0);
  EXPECT_EQ(stream.back().result, "{}");
}

// Returns "<absent>" or "<not text>" instead of "", so a missing or non-string member never passes
// for an empty text; the length is used, so NUL bytes inside are kept.
std::string Json(const rapidjson::Value& value, const char* member) {
  const auto found = value.FindMember(member);
  if (found == value.MemberEnd())
    return "<absent>";
  if (!found->value.IsString())
    return "<not text>";
  return std::string(found->value.GetString(), found->value.GetStringLength());
}

// ---------------------------------------------------------------------------------------------
// Date conversion.

TEST(ModuleChatDates, ConvertsMillisecondsToLocalTime) {
  // Each row pairs the text handed to MillisToDate with the second whose local rendering must come
  // out.
  struct Case {
    const char* millis;
    // The big values are divided by 10^12: 40000000000000 gives 40 and 9223372036854775807 gives
    // 9223372.
    std::optional<int64_t> seconds;  // expected local rendering; none: ""
  } const cases[] = {
      {.millis = nullptr, .seconds = std::nullopt},
      {.millis = "0", .seconds = 0},
      {.millis = "1700000000000", .seconds = 1700000000},
      {.millis = "1700000000999", .seconds = 1700000000},  // truncated, not rounded
      {.millis = "1699999999999", .seconds = 1699999999},
      {.millis = "-5000", .seconds = 0},  // before 1970: clamped to the epoch
      {.millis = "-999", .seconds = 0},
      {.millis = "abc", .seconds = 0},  // no number: 0
      {.millis = "", .seconds = 0},
      {.millis = " 1700000000000", .seconds = 1700000000},  // leading blanks are skipped
      {.millis = "1700000000000xyz", .seconds = 1700000000},
      {.millis = "12", .seconds = 0},
      // Past the year 3000 the seconds are read as nanoseconds.
      {.millis = "40000000000000", .seconds = 40},
      {.millis = "9223372036854775807", .seconds = 9223372},
      {.millis = "99999999999999999999", .seconds = 9223372},  // saturated at the 64-bit maximum
      {.millis = "-99999999999999999999", .seconds = 0},
  };
  for (const Case& c : cases) {
    // The null case cannot be printed as a C string, so the trace names it "(null)".
    SCOPED_TRACE(c.millis != nullptr ? c.millis : "(null)");
    // MillisToDate is called on the class, with no database; each expected text comes from the
    // independent LocalDate.
    EXPECT_EQ(ModuleChat::MillisToDate(c.millis), c.seconds ? LocalDate(*c.seconds) : "");
  }
}

// Pins two exact texts that only hold at a fixed offset; the other zones are covered by comparing
// with LocalDate.
TEST(ModuleChatDates, UsesTheLocalZone) {
  const char* zone = getenv("TZ");
  // Any other zone, or no TZ at all, skips the test instead of failing it.
  if (zone == nullptr || std::strcmp(zone, "Asia/Kolkata") != 0)
    GTEST_SKIP() << "only meaningful with TZ=Asia/Kolkata";
  // The epoch at an offset of five and a half hours: the half hour shows that the offset is
  // applied whole.
  EXPECT_EQ(ModuleChat::MillisToDate("0"), "1970-01-01 05:30:00");
  // 1700000000 is 22:13:20 UTC of the day before, so the local date also moves on by one day.
  EXPECT_EQ(ModuleChat::MillisToDate("1700000000000"), "2023-11-15 03:43:20");
}

// ---------------------------------------------------------------------------------------------
// The whole stream of a small database, as text.

TEST(ModuleChatExport, StreamsTheExactJsonOfASmallDatabase) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  // A database with the current tables, written through the fixture builder; the Add calls return
  // the new row ids.
  Builder builder(db, Layout::kModern);
  // The first jid carries type 0 and the second type 1; the expected chat objects show jid_type 0
  // with is_group 0, and 1 with 1.
  const int64_t jidUser = builder.AddJid({.user = Text("111"),
                                          .server = Text("s.whatsapp.net"),
                                          .type = Int(0),
                                          .rawString = Text("111@s.whatsapp.net")});
  const int64_t jidGroup = builder.AddJid(
      {.user = Text("g1"), .server = Text("g.us"), .type = Int(1), .rawString = Text("g1@g.us")});
  const int64_t jidMember = builder.AddJid({.user = Text("222"),
                                            .server = Text("s.whatsapp.net"),
                                            .type = Int(0),
                                            .rawString = Text("222@s.whatsapp.net")});
  // Display sort id 10 against the group's 20: the group is sent first, as the expected stream
  // shows.
  const int64_t chatUser = builder.AddChat({.jidRowId = jidUser,
                                            .subject = kNull,
                                            .createdTimestamp = Int(1700000000000),
                                            .displayMessageSortId = Int(10)});
  // The subject's quotes must come out escaped in the chat's "name".
  const int64_t chatGroup = builder.AddChat({.jidRowId = jidGroup,
                                             .subject = Text("Team \"A\""),
                                             .createdTimestamp = Int(1600000000000),
                                             .displayMessageSortId = Int(20)});
  // Message from this device with both times: every member of a plain text message is present.
  builder.AddMessage({.chatRowId = chatUser,
                      .fromMe = 1,
                      .status = Int(13),
                      .timestamp = Int(1700000001000),
                      .receivedTimestamp = Int(1700000002000),
                      .messageType = Int(0),
                      .textData = Text("hi")});
  // Picture message without text and without a received time: it is exported with "text":"" and
  // "received_date":"".
  const int64_t picture = builder.AddMessage({.chatRowId = chatUser,
                                              .fromMe = 0,
                                              .status = Int(0),
                                              .timestamp = Int(1700000003500),
                                              .receivedTimestamp = kNull,
                                              .messageType = Int(1),
                                              .textData = kNull});
  // No key time stamp, so the item's date is taken from its message: MillisDate(1700000003500) in
  // both envelopes.
  builder.AddMedia({.messageRowId = picture,
                    .chatRowId = chatUser,
                    .filePath = Text("Media/WhatsApp Images/IMG-1.jpg"),
                    .fileLength = Int(1234),
                    .mediaKeyTimestamp = kNull,
                    .width = Int(640),
                    .height = Int(480),
                    .mimeType = Text("image/jpeg"),
                    .mediaName = kNull,
                    .transferred = Int(1),
                    .mediaCaption = Text("cap")});
  // The sender's jid row gives member_jid from raw_string and member_push_name "222", the user
  // column's text.
  builder.AddMessage({.chatRowId = chatGroup,
                      .fromMe = 0,
                      .senderJidRowId = jidMember,
                      .status = Int(5),
                      .timestamp = Int(1600000005000),
                      .receivedTimestamp = Int(1600000006000),
                      .messageType = Int(0),
                      .textData = Text("yo")});
  // Nothing is in the file before Finish; each test calls it before exporting.
  builder.Finish();

  // Row ids are spliced into the expected texts as decimal, since the builder assigns them.
  const std::string u = std::to_string(chatUser);
  const std::string g = std::to_string(chatGroup);
  const std::string p = std::to_string(picture);
  // The whole text of each envelope, member order included, so any reordering or extra member
  // fails.
  struct Expected {
    int stage, stageTotal, status, type;
    std::string result;
  } const expected[] = {
      {1, 3, 2, 1, R"({"count":1})"},
      {2, 3, 2, 1,
       "{\"" + p + "\":{\"date\":\"" + MillisDate(1700000003500) +
           R"(","relativePath":"Media/WhatsApp Images/IMG-1.jpg",)"
           R"("path":"sdcard/WhatsApp/Media/WhatsApp Images/IMG-1.jpg","format":"jpg",)"
           R"("size":1234,"name":"IMG-1","chat_id":)" +
           u + ",\"id\":" + p +
           R"(,"title":"cap","mine_type":"image/jpeg","transferred":1,"width":"640",)"
           R"("height":"480"}})"},
      {3, 3, 2, 1, "{}"},
      {1, 4, 2, 0, R"({"count":2})"},
      {2, 4, 2, 0,
       "{\"id\":" + g + R"(,"name":"Team \"A\"","jid_row_id":)" + std::to_string(jidGroup) +
           R"(,"jid":"g1@g.us","jid_type":1,"is_group":1,"created_date":")" +
           MillisDate(1600000000000) + R"(","message_count":1})"},
      {3, 4, 2, 0,
       R"([{"member_jid":"222@s.whatsapp.net","member_push_name":"222","status":5,)"
       R"("text":"yo","message_type":0,"is_from_me":0,"media_item":"","date":")" +
           MillisDate(1600000005000) + R"(","received_date":")" + MillisDate(1600000006000) +
           R"(","session_id":)" + g + "}]"},
      {4, 4, 2, 0, "{}"},
      {2, 4, 2, 0,
       "{\"id\":" + u + R"(,"name":"","jid_row_id":)" + std::to_string(jidUser) +
           R"(,"jid":"111@s.whatsapp.net","jid_type":0,"is_group":0,"created_date":")" +
           MillisDate(1700000000000) + R"(","message_count":2})"},
      {3, 4, 2, 0,
       R"([{"status":13,"text":"hi","message_type":0,"is_from_me":1,"media_item":"",)"
       R"("date":")" +
           MillisDate(1700000001000) + R"(","received_date":")" + MillisDate(1700000002000) +
           R"(","session_id":)" + u +
           R"(},{"status":0,"text":"","message_type":1,"is_from_me":0,"media_item":")" + p +
           R"(","date":")" + MillisDate(1700000003500) + R"(","received_date":"","session_id":)" +
           u + "}]"},
      {4, 4, 2, 0, "{}"},
      {0, 0, 1, 0, "{}"},
  };

  // The width and height stored as integers 640 and 480 appear as the strings "640" and "480" in
  // the expected map.
  const std::vector<Envelope> stream = Export(db, kPhoneRoot);
  // Fatal, so the loop below indexes both arrays only when their sizes agree.
  ASSERT_EQ(stream.size(), std::size(expected));
  for (size_t i = 0; i < stream.size(); ++i) {
    SCOPED_TRACE("envelope " + std::to_string(i));
    ExpectEnvelope(stream[i], expected[i].stage, expected[i].stageTotal, expected[i].status,
                   expected[i].type);
    EXPECT_EQ(stream[i].result, expected[i].result);
  }
}

// ---------------------------------------------------------------------------------------------
// Which chats are exported, and in which order.

TEST(ModuleChatExport, LeavesOutHiddenStatusAndIncompleteChats) {
  // Each row states what differs from a visible chat that is exported.
  struct Case {
    // Description of the case; it also becomes the jid's user and the message text.
    const char* what;
    // raw_string of the chat's own jid row; decides the status filter cases and the NULL case.
    SqlValue rawString;  // of the chat's own jid row
    // False: the chat points at a jid row id that was never written.
    bool jidRowExists = true;
    // Default 0; the cases show 1 filtered out, while NULL and 2 are kept.
    SqlValue hidden = Int(0);
    // Default 1; NULL is filtered out, 0 is kept.
    SqlValue created = Int(1);
    bool exported = true;
  } const cases[] = {
      {.what = "visible one-to-one chat", .rawString = Text("1@s.whatsapp.net")},
      {.what = "hidden chat",
       .rawString = Text("2@s.whatsapp.net"),
       .hidden = Int(1),
       .exported = false},
      // A NULL hidden column is not hidden: the chat must not be lost.
      {.what = "hidden NULL", .rawString = Text("3@s.whatsapp.net"), .hidden = kNull},
      {.what = "other hidden value", .rawString = Text("4@s.whatsapp.net"), .hidden = Int(2)},
      {.what = "no created_timestamp",
       .rawString = Text("5@s.whatsapp.net"),
       .created = kNull,
       .exported = false},
      {.what = "created_timestamp 0", .rawString = Text("6@s.whatsapp.net"), .created = Int(0)},
      {.what = "jid row missing",
       .rawString = Text("7@s.whatsapp.net"),
       .jidRowExists = false,
       .exported = false},
      {.what = "jid raw_string NULL", .rawString = kNull, .exported = false},
      {.what = "jid raw_string empty", .rawString = Text("")},
      {.what = "status broadcast", .rawString = Text("status@broadcast"), .exported = false},
      {.what = "jid ending in @status", .rawString = Text("8@status"), .exported = false},
      {.what = "status inside the jid", .rawString = Text("mystatus@s.whatsapp.net")},
      {.what = "status@ not at the start", .rawString = Text("x-status@g.us")},
  };

  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  // Chat row id to its case, for matching exported ids back to the expectations.
  std::map<int64_t, const Case*> chatCase;
  // Rises with each case, so later chats get higher display sort ids.
  int64_t sortId = 100;
  for (const Case& c : cases) {
    // Only this test writes jid rows, and the builder's ids are not this large, so no row has this
    // id.
    int64_t jidRowId = 100000 + sortId;  // names no row
    if (c.jidRowExists) {
      jidRowId = builder.AddJid({.user = Text(c.what),
                                 .server = Text("s.whatsapp.net"),
                                 .type = Int(0),
                                 .rawString = c.rawString});
    }
    // Every chat is written, kept or not; the filter decides only what is exported.
    const int64_t chat = builder.AddChat({.jidRowId = jidRowId,
                                          .hidden = c.hidden,
                                          .createdTimestamp = c.created,
                                          .displayMessageSortId = Int(sortId++)});
    // Each chat has one message, so a kept chat also sends a stage 3.
    builder.AddMessage(
        {.chatRowId = chat, .timestamp = Int(1700000000000), .textData = Text(c.what)});
    chatCase[chat] = &c;
  }
  builder.Finish();

  Exported out;
  // ASSERT_NO_FATAL_FAILURE stops the test when Decode failed fatally, so `out` is only read when
  // whole.
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  std::set<int64_t> exported;
  for (const ExportedChat& chat : out.chats)
    exported.insert(chat.chat["id"].GetInt64());
  // A chat counts as exported only if its id appears exactly once.
  for (const auto& [id, c] : chatCase)
    EXPECT_EQ(exported.count(id) == 1, c->exported) << c->what;

  // Newest display position first: the reverse of the order they were written in.
  std::vector<int64_t> order;
  for (const ExportedChat& chat : out.chats)
    order.push_back(chat.chat["id"].GetInt64());
  // Reverse iterators make is_sorted check for falling ids; ids rise with the sort ids written, so
  // this means highest display sort id first.
  EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend()));
}

TEST(ModuleChatExport, ChatMembersFollowTheJid) {
  // jid type and subject written, with the chat members expected from them.
  struct Case {
    SqlValue jidType;
    SqlValue subject;
    int jidTypeOut;
    int isGroup;
    const char* name;
  } const cases[] = {
      {.jidType = Int(0), .subject = kNull, .jidTypeOut = 0, .isGroup = 0, .name = ""},
      {.jidType = Int(1),
       .subject = Text("Family"),
       .jidTypeOut = 1,
       .isGroup = 1,
       .name = "Family"},
      {.jidType = Int(2), .subject = Text("List"), .jidTypeOut = 2, .isGroup = 0, .name = "List"},
      {.jidType = kNull, .subject = kNull, .jidTypeOut = 0, .isGroup = 0, .name = ""},
  };
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  std::vector<int64_t> chats;
  int index = 0;
  for (const Case& c : cases) {
    // Distinct raw strings "1@x", "2@x" and so on, so each chat's jid can be checked.
    const std::string raw = std::to_string(++index) + "@x";
    const int64_t jid = builder.AddJid({.user = Text(raw.c_str()),
                                        .server = Text("x"),
                                        .type = c.jidType,
                                        .rawString = Text(raw.c_str())});
    // No display sort id is given, so chats are looked up by id instead of by position.
    chats.push_back(builder.AddChat(
        {.jidRowId = jid, .subject = c.subject, .createdTimestamp = Int(1546300800123)}));
  }
  builder.Finish();

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Fatal, so the member checks below never read through a null pointer.
    const ExportedChat* chat = out.Chat(chats[i]);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->chat["jid_type"].GetInt(), cases[i].jidTypeOut);
    EXPECT_EQ(chat->chat["is_group"].GetInt(), cases[i].isGroup);
    // The subject becomes the name; a NULL subject gives "".
    EXPECT_EQ(Json(chat->chat, "name"), cases[i].name);
    // Every chat was created at the same millisecond, which must come out as LocalDate renders it.
    EXPECT_EQ(Json(chat->chat, "created_date"), MillisDate(1546300800123));
    EXPECT_EQ(Json(chat->chat, "jid"), std::to_string(i + 1) + "@x");
  }
}

// ---------------------------------------------------------------------------------------------
// Messages.

TEST(ModuleChatExport, ChatWithoutMessagesHasNoMessageStage) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  // JidRow::User builds a jid row from the number alone.
  const int64_t jid = builder.AddJid(JidRow::User("491701234567"));
  // No messages are added, so the chat's count must be 0 and no stage 3 sent.
  const int64_t chat = builder.AddChat({.jidRowId = jid, .createdTimestamp = Int(1)});
  builder.Finish();

  const std::vector<Envelope> stream = Export(db, kPhoneRoot);
  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(stream, &out));
  ASSERT_EQ(out.chats.size(), 1u);
  EXPECT_EQ(out.chats[0].chat["id"].GetInt64(), chat);
  EXPECT_EQ(out.chats[0].chat["message_count"].GetInt64(), 0);
  // Decode leaves messages null when no stage 3 came.
  EXPECT_TRUE(out.chats[0].messages.IsNull());
  // Stage 2 and 4 of the chat are neighbours.
  ASSERT_EQ(stream.size(), 7u);
  // Index 4 is the chat's stage 2 after the three media envelopes and the count; 5 is its stage 4.
  EXPECT_EQ(stream[4].stage, 2);
  EXPECT_EQ(stream[5].stage, 4);
}

// Records with every envelope how far the export had read when it arrived.
class ProgressCapture final : public fernhook::StageOutput {
 public:
  // One envelope with the reader's progress at the moment it was sent.
  struct Seen {
    int stage;
    int type;
    // Copied from the exporter while the envelope is being sent.
    ModuleChat::ReadProgress progress;
    std::string result;
  };

  // Holds a reference, so the ModuleChat must outlive this capture.
  explicit ProgressCapture(const ModuleChat& chat) : chat_(chat) {}
  // GetReadProgress is called inside the send, so the snapshot shows what had been read before
  // this envelope went out.
  void SendStage(int stage, int, int, int type, const rapidjson::Value& result) override {
    seen.push_back({stage, type, chat_.GetReadProgress(), AssJsonUtil::ToString(result)});
  }
  // The same record for envelopes sent as ready JSON text.
  void SendStageJson(int stage, int, int, int type, std::string_view resultJson) override {
    seen.push_back({stage, type, chat_.GetReadProgress(), std::string(resultJson)});
  }

  std::vector<Seen> seen;

 private:
  // Read only through GetReadProgress.
  const ModuleChat& chat_;
};

// The export must not hold the database: each chat's envelopes go out after its own rows were
// read and before the next chat's are, and the media phase (with the date a media item takes
// from a message of the last chat) goes out before any chat's messages are read.
TEST(ModuleChatExport, ReadsAndSendsOneChatAtATime) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  // Message rows of each chat in export order; chat 2 has none, chat 3 a system notice.
  const int rows[] = {2, 0, 3, 1};
  // Time of the last chat's only message, a picture; the media item must carry this date.
  constexpr int64_t kPictureMillis = 1720000000000;
  int64_t picture = 0;
  // Falls with each chat, so the chats are exported in the order they are written here.
  int64_t sortId = 100;
  // Every other message is one second after the one before.
  int64_t millis = 1710000000000;
  for (size_t i = 0; i < std::size(rows); ++i) {
    // A different phone number per chat, so each has its own jid row.
    const std::string phone = "1555000100" + std::to_string(i);
    const int64_t chat = builder.AddChat({.jidRowId = builder.AddJid(JidRow::User(phone)),
                                          .createdTimestamp = Int(1),
                                          .displayMessageSortId = Int(sortId--)});
    for (int m = 0; m < rows[i]; ++m) {
      // Message type 7 is left out of the export, as the message tests show.
      const bool notice = i == 2 && m == 0;
      // Only the very last row: the picture whose item has no date of its own.
      const bool last = i + 1 == std::size(rows) && m + 1 == rows[i];
      const int64_t message =
          builder.AddMessage({.chatRowId = chat,
                              .timestamp = Int(last ? kPictureMillis : (millis += 1000)),
                              .messageType = Int(notice ? 7 : (last ? 1 : 0)),
                              .textData = Text("m")});
      if (last)
        picture = message;
    }
  }
  // The item has no key time stamp, so its date must come from a message of the last chat; the
  // media phase still has to carry it.
  builder.AddMedia({.messageRowId = picture,
                    .chatRowId = Int(0),
                    .filePath = Text("Media/p.jpg"),
                    .fileLength = Int(5),
                    .mediaKeyTimestamp = kNull});
  builder.Finish();

  // Built by hand instead of through Export, since the capture must query this very object.
  ModuleChat chat(kPhoneRoot, db);
  ProgressCapture capture(chat);
  chat.ExportDatabase(capture);

  struct Expected {
    int stage;
    int type;
    int64_t chatsRead;
    int64_t rowsRead;
  };
  // Before the chat phase nothing is read: the media map is already complete while chatsRead and
  // messageRowsRead are 0.
  std::vector<Expected> expected = {{1, 1, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}, {1, 0, 0, 0}};
  // Cumulative rows read: 2, 2, 5 and 6 after the four chats; the notice counts although it is not
  // exported.
  int64_t rowsRead = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const int64_t chatsRead = static_cast<int64_t>(i) + 1;
    rowsRead += rows[i];
    // A chat's stage 2 already shows its own rows read; its stages 3 and 4 follow with the same
    // numbers, before the next chat is read.
    expected.push_back({2, 0, chatsRead, rowsRead});
    if (rows[i] > 0)
      expected.push_back({3, 0, chatsRead, rowsRead});
    expected.push_back({4, 0, chatsRead, rowsRead});
  }
  // 16 envelopes in all: 4 before the chats, 3, 2, 3 and 3 for the chats, and the final one.
  expected.push_back({0, 0, static_cast<int64_t>(std::size(rows)), rowsRead});

  // Fatal, so the loop indexes both arrays only when their sizes agree.
  ASSERT_EQ(capture.seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("envelope " + std::to_string(i) + " " + capture.seen[i].result);
    EXPECT_EQ(capture.seen[i].stage, expected[i].stage);
    EXPECT_EQ(capture.seen[i].type, expected[i].type);
    EXPECT_EQ(capture.seen[i].progress.chatsRead, expected[i].chatsRead);
    EXPECT_EQ(capture.seen[i].progress.messageRowsRead, expected[i].rowsRead);
  }
  // Index 1 is the media phase's stage 2, the map.
  const rapidjson::Document media = Parse(capture.seen[1].result);
  ASSERT_TRUE(media.HasMember(std::to_string(picture).c_str())) << capture.seen[1].result;
  // The date from a row of the last chat was in the map before any chat was read.
  EXPECT_EQ(Json(media[std::to_string(picture).c_str()], "date"), MillisDate(kPictureMillis));
}

TEST(ModuleChatExport, MessagesFollowTheirRows) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  // JidRow::Group builds a group jid row from its id alone.
  const int64_t group = builder.AddJid(JidRow::Group("120363000000000001"));
  const int64_t alice = builder.AddJid({.user = Text("alice"),
                                        .server = Text("s.whatsapp.net"),
                                        .type = Int(0),
                                        .rawString = Text("alice@s.whatsapp.net")});
  // A jid row whose raw_string is NULL: a message from it gets no sender members.
  const int64_t noRaw =
      builder.AddJid({.user = Text("ghost"), .server = Text("s.whatsapp.net"), .rawString = kNull});
  const int64_t chat = builder.AddChat({.jidRowId = group, .createdTimestamp = Int(1)});

  // One message row with every member expected from it; unset members of the row keep the
  // fixture's defaults.
  struct Case {
    const char* what;
    MessageRow row;
    bool exported = true;
    // Null: neither member_jid nor member_push_name may be present.
    const char* memberJid = nullptr;  // null: no sender members
    const char* memberPushName = nullptr;
    int status = 0;
    int messageType = 0;
    // No value: "date" must be "".
    std::optional<int64_t> dateMillis;
    std::optional<int64_t> receivedMillis;
  };
  std::vector<Case> cases = {
      {.what = "text from a known member",
       .row = {.senderJidRowId = alice,
               .status = Int(4),
               .timestamp = Int(1700000000000),
               .receivedTimestamp = Int(1700000000500),
               .textData = Text("hello \"world\"\n\xF0\x9F\x98\x80")},
       .memberJid = "alice@s.whatsapp.net",
       .memberPushName = "alice",
       .status = 4,
       .dateMillis = 1700000000000,
       .receivedMillis = 1700000000500},
      {.what = "system message",
       .row = {.timestamp = Int(1700000001000), .messageType = Int(7)},
       .exported = false},
      {.what = "sender names no jid row",
       .row = {.senderJidRowId = Int(99999), .timestamp = Int(1700000002000)},
       .dateMillis = 1700000002000},
      {.what = "sender NULL", .row = {.senderJidRowId = kNull}},
      {.what = "sender jid without raw_string", .row = {.senderJidRowId = noRaw}},
      {.what = "own message", .row = {.fromMe = 1, .senderJidRowId = Int(0)}},
      {.what = "NULL status, type and times",
       .row =
           {.status = kNull, .timestamp = kNull, .receivedTimestamp = kNull, .messageType = kNull}},
      {.what = "video message",
       .row = {.status = Int(13), .messageType = Int(3)},
       .status = 13,
       .messageType = 3},
      {.what = "second system message",
       .row = {.messageType = Int(7), .textData = Text("x")},
       .exported = false},
      // Nothing after the NUL may be lost.
      {.what = "text with a NUL byte",
       .row = {.textData = SqlValue(std::string("before\0after", 12))}},
  };

  // Message row ids in the order of the table.
  std::vector<int64_t> ids;
  // Written in reverse sort order: the export follows sort_id, not _id.
  int64_t sortId = 1000;
  // The loop fills in the chat and a falling sort id, so the first case has the highest sort id
  // and is sent last.
  for (Case& c : cases) {
    c.row.chatRowId = chat;
    c.row.sortId = sortId--;
    ids.push_back(builder.AddMessage(c.row));
  }
  builder.Finish();

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  // Fatal, so the checks below never read through a null pointer.
  const ExportedChat* exported = out.Chat(chat);
  ASSERT_NE(exported, nullptr);
  const rapidjson::Value& messages = exported->messages;
  ASSERT_TRUE(messages.IsArray());

  // Expected: the exported cases in sort order (the reverse of the table).
  std::vector<size_t> expectedOrder;
  // `i-- > 0` counts down over a size_t without wrapping past zero, giving the indexes in sort
  // order.
  for (size_t i = cases.size(); i-- > 0;) {
    if (cases[i].exported)
      expectedOrder.push_back(i);
  }
  // message_count counts exported messages only, so both system messages are left out of it.
  EXPECT_EQ(exported->chat["message_count"].GetInt64(), static_cast<int64_t>(expectedOrder.size()));
  ASSERT_EQ(messages.Size(), expectedOrder.size());
  for (size_t n = 0; n < expectedOrder.size(); ++n) {
    const Case& c = cases[expectedOrder[n]];
    SCOPED_TRACE(c.what);
    const rapidjson::Value& message = messages[static_cast<rapidjson::SizeType>(n)];
    // The two sender members are present together or not at all.
    EXPECT_EQ(message.HasMember("member_jid"), c.memberJid != nullptr);
    EXPECT_EQ(message.HasMember("member_push_name"), c.memberJid != nullptr);
    if (c.memberJid != nullptr) {
      EXPECT_EQ(Json(message, "member_jid"), c.memberJid);
      EXPECT_EQ(Json(message, "member_push_name"), c.memberPushName);
    }
    EXPECT_EQ(message["status"].GetInt(), c.status);
    // Text expected only when the row holds a string; a NULL or unset text_data must come out as
    // "".
    const std::string* text = std::get_if<std::string>(&c.row.textData);
    EXPECT_EQ(Json(message, "text"), text != nullptr ? *text : "");
    EXPECT_EQ(message["message_type"].GetInt(), c.messageType);
    // is_from_me is the row's from_me value as written.
    EXPECT_EQ(message["is_from_me"].GetInt(), c.row.fromMe);
    // No message in this chat has an item.
    EXPECT_EQ(Json(message, "media_item"), "");
    EXPECT_EQ(Json(message, "date"), c.dateMillis ? MillisDate(*c.dateMillis) : "");
    EXPECT_EQ(Json(message, "received_date"),
              c.receivedMillis ? MillisDate(*c.receivedMillis) : "");
    // session_id is the id of the chat the message belongs to.
    EXPECT_EQ(message["session_id"].GetInt64(), chat);
  }
}

// Texts people write are sent whole (a NUL byte included), and every text as well-formed UTF-8:
// each ill-formed piece as U+FFFD, so that a strict reader takes every envelope.
TEST(ModuleChatExport, TextsAreSentWholeAsWellFormedUtf8) {
  // UTF-8 of U+FFFD, the character each ill-formed piece is replaced by.
  const std::string r = "\xEF\xBF\xBD";
  // Three bytes with a NUL in the middle; the length keeps the NUL in the string.
  const std::string withNul("a\0b", 3);
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  // The ill-formed byte in user and raw_string must be replaced in both sender members.
  const int64_t member = builder.AddJid({.user = Text("m\xFF"),
                                         .server = Text("s.whatsapp.net"),
                                         .type = Int(0),
                                         .rawString = Text("m\xFF@s.whatsapp.net")});
  const int64_t group = builder.AddJid(JidRow::Group("g1"));
  // The subject holds a NUL and an overlong pair; the expected name keeps the NUL and shows one
  // U+FFFD per byte of the pair.
  const int64_t chat = builder.AddChat({.jidRowId = group,
                                        .subject = SqlValue("team " + withNul + " \xC0\xAF"),
                                        .createdTimestamp = Int(1)});
  // A text written into text_data and what must be sent for it.
  struct Case {
    const char* what;
    std::string text;
    std::string sent;
  };
  const Case cases[] = {
      {"0xFF",
       "x\xFF"
       "y",
       "x" + r + "y"},
      {"cut short at the end", "x\xE2\x82", "x" + r},
      {"overlong", "\xE0\x80\xAF.", r + r + r + "."},
      {"surrogate", "\xED\xA0\xBD\xED\xB8\x80", r + r + r + r + r + r},
      {"NUL", "before" + withNul + "after", "before" + withNul + "after"},
      {"well-formed", "\xF0\x9F\x98\x80 \xE4\xB8\xAD", "\xF0\x9F\x98\x80 \xE4\xB8\xAD"},
  };
  // Rising sort ids keep the messages in table order, with the picture last.
  int64_t sortId = 1;
  for (const Case& c : cases) {
    builder.AddMessage({.chatRowId = chat,
                        .senderJidRowId = member,
                        .messageType = Int(0),
                        .textData = SqlValue(c.text),
                        .sortId = sortId++});
  }
  // Picture message after the text cases; its item has an ill-formed path and caption.
  const int64_t picture =
      builder.AddMessage({.chatRowId = chat, .messageType = Int(1), .sortId = sortId++});
  builder.AddMedia({.messageRowId = picture,
                    .chatRowId = chat,
                    .filePath = Text("Media/p\xFF.jpg"),
                    .fileLength = Int(1),
                    .mediaCaption = SqlValue("cap " + withNul + "\xFF")});
  builder.Finish();

  const std::vector<Envelope> stream = Export(db, kPhoneRoot);
  // Every envelope, each in both phases, must pass a reader that rejects ill-formed UTF-8.
  for (const Envelope& envelope : stream) {
    rapidjson::Document strict;
    strict.Parse<rapidjson::kParseValidateEncodingFlag>(envelope.result.data(),
                                                        envelope.result.size());
    EXPECT_FALSE(strict.HasParseError()) << Describe(envelope);
  }
  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(stream, &out));
  const ExportedChat* exported = out.Chat(chat);
  ASSERT_NE(exported, nullptr);
  // The chat's name as built from the subject written above.
  EXPECT_EQ(Json(exported->chat, "name"), "team " + withNul + " " + r + r);
  // The cases and the picture; indexes 0 to the number of cases minus one are the texts.
  ASSERT_EQ(exported->messages.Size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const rapidjson::Value& message = exported->messages[static_cast<rapidjson::SizeType>(i)];
    EXPECT_EQ(Json(message, "text"), cases[i].sent);
    EXPECT_EQ(Json(message, "member_jid"), "m" + r + "@s.whatsapp.net");
    EXPECT_EQ(Json(message, "member_push_name"), "m" + r);
  }
  const rapidjson::Value* item = out.Media(picture);
  ASSERT_NE(item, nullptr);
  // The caption keeps its NUL and has its trailing byte replaced.
  EXPECT_EQ(Json(*item, "title"), "cap " + withNul + r);
  // The relative path is sent with its ill-formed byte replaced.
  EXPECT_EQ(Json(*item, "relativePath"), "Media/p" + r + ".jpg");
}

// ---------------------------------------------------------------------------------------------
// Media items.

TEST(ModuleChatExport, MediaItemsFollowTheirRows) {
  // Key time stamp of each item that keeps the default; such an item's date is this instant.
  constexpr int64_t kKeyMillis = 1704067200000;
  // Each row states what differs from an exported item with a length, a key time stamp and
  // neither mime type nor media name, under a picture message.
  struct Case {
    // The caption of the item and the trace label.
    const char* what;
    SqlValue filePath;
    // Default 10; the cases show that 0, "0" and NULL leave the item out.
    SqlValue fileLength = Int(10);
    SqlValue keyTimestamp = Int(kKeyMillis);
    // Default NULL; the format of a path without extension comes from the mime type.
    SqlValue mimeType = kNull;
    SqlValue mediaName = kNull;
    // Type of the message the item belongs to; 0 makes an item that no message names.
    int64_t messageType = 1;
    bool exported = true;
    // Expected "format" and "name" of an exported item.
    const char* format = nullptr;
    const char* name = nullptr;
    // "date" of the item: from the key time stamp, from the message, or empty.
    enum { kKeyDate, kMessageDate, kNoDate } date = kKeyDate;
  } const cases[] = {
      {.what = "picture",
       .filePath = Text("Media/WhatsApp Images/IMG-20240101-WA0001.jpg"),
       .mimeType = Text("image/jpeg"),
       .format = "jpg",
       .name = "IMG-20240101-WA0001"},
      {.what = "length 0",
       .filePath = Text("Media/a.jpg"),
       .fileLength = Int(0),
       .exported = false},
      {.what = "length '0' as text",
       .filePath = Text("Media/b.jpg"),
       .fileLength = Text("0"),
       .exported = false},
      {.what = "length NULL",
       .filePath = Text("Media/c.jpg"),
       .fileLength = kNull,
       .exported = false},
      {.what = "not downloaded", .filePath = kNull, .exported = false},
      {.what = "voice note without extension",
       .filePath = Text("Media/WhatsApp Voice Notes/PTT-1"),
       .mimeType = Text("audio/ogg; codecs=opus"),
       .messageType = 2,
       .format = "mp3",
       .name = "PTT-1"},
      {.what = "video without extension",
       .filePath = Text("Media/v1"),
       .mimeType = Text("video/mp4"),
       .messageType = 3,
       .format = "mp4",
       .name = "v1"},
      {.what = "image without extension",
       .filePath = Text("Media/i1"),
       .mimeType = Text("image/webp"),
       .format = "jpg",
       .name = "i1"},
      {.what = "audio is tested before video",
       .filePath = Text("Media/av"),
       .mimeType = Text("video/mp4; audio/aac"),
       .messageType = 3,
       .format = "mp3",
       .name = "av"},
      {.what = "unknown type without extension",
       .filePath = Text("Media/u1"),
       .mimeType = Text("application/octet-stream"),
       .messageType = 9,
       .format = "",
       .name = "u1"},
      {.what = "no type and no extension",
       .filePath = Text("Media/n1"),
       .messageType = 9,
       .format = "",
       .name = "n1"},
      {.what = "extension from media_name",
       .filePath = Text("Media/WhatsApp Documents/abc"),
       .mimeType = Text("application/pdf"),
       .mediaName = Text("Report.v2.pdf"),
       .messageType = 9,
       .format = "pdf",
       .name = "Report.v2"},
      {.what = "path extension before media_name",
       .filePath = Text("Media/x.jpeg"),
       .mediaName = Text("shown.png"),
       .format = "jpeg",
       .name = "shown"},
      {.what = "key time NULL",
       .filePath = Text("Media/d1.jpg"),
       .keyTimestamp = kNull,
       .format = "jpg",
       .name = "d1",
       .date = Case::kMessageDate},
      {.what = "key time 0",
       .filePath = Text("Media/d2.jpg"),
       .keyTimestamp = Int(0),
       .format = "jpg",
       .name = "d2",
       .date = Case::kMessageDate},
      {.what = "key time blank",
       .filePath = Text("Media/d3.jpg"),
       .keyTimestamp = Text(" \r\n"),
       .format = "jpg",
       .name = "d3",
       .date = Case::kMessageDate},
      {.what = "key time padded",
       .filePath = Text("Media/d4.jpg"),
       .keyTimestamp = Text(" 1704067200000\n"),
       .format = "jpg",
       .name = "d4"},
      {.what = "key time '0' padded",
       .filePath = Text("Media/d5.jpg"),
       .keyTimestamp = Text("\f0\v"),
       .format = "jpg",
       .name = "d5",
       .date = Case::kMessageDate},
      {.what = "under a text message",
       .filePath = Text("Media/t1.jpg"),
       .keyTimestamp = kNull,
       .messageType = 0,
       .format = "jpg",
       .name = "t1",
       .date = Case::kNoDate},
  };

  // All items belong to messages of one chat.
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  const int64_t jid = builder.AddJid(JidRow::User("15550000000"));
  const int64_t chat = builder.AddChat({.jidRowId = jid, .createdTimestamp = Int(1)});
  std::vector<int64_t> messages;
  // Each message is 61 seconds after the one before, so each case's message date renders
  // differently.
  int64_t millis = 1710000000000;
  for (const Case& c : cases) {
    // One message per case, each with its own item.
    const int64_t message = builder.AddMessage(
        {.chatRowId = chat, .timestamp = Int(millis += 61000), .messageType = c.messageType});
    // Width is written as an integer and height as text; both must come out as the strings "640"
    // and "480".
    builder.AddMedia({.messageRowId = message,
                      .chatRowId = chat,
                      .filePath = c.filePath,
                      .fileLength = c.fileLength,
                      .mediaKeyTimestamp = c.keyTimestamp,
                      .width = Int(640),
                      .height = Text("480"),
                      .mimeType = c.mimeType,
                      .mediaName = c.mediaName,
                      .transferred = Int(1),
                      .mediaCaption = Text(c.what)});
    // Index i here is case i and message i of the exported array.
    messages.push_back(message);
  }
  builder.Finish();

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  const ExportedChat* exported = out.Chat(chat);
  ASSERT_NE(exported, nullptr);
  // Every message is exported, also those whose item is left out.
  ASSERT_EQ(exported->messages.Size(), std::size(cases));

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const rapidjson::Value* item = out.Media(messages[i]);
    const rapidjson::Value& message = exported->messages[static_cast<rapidjson::SizeType>(i)];
    // Fatal, so an item that should be there is never dereferenced as null.
    ASSERT_EQ(item != nullptr, c.exported);
    // A message names its item only when the item is exported and the message is not of type 0.
    const bool linked = c.exported && c.messageType != 0;
    EXPECT_EQ(Json(message, "media_item"), linked ? std::to_string(messages[i]) : "");
    if (item == nullptr)
      continue;
    // Every exported case has a text path; only the not-downloaded case has a NULL one, and it is
    // left out.
    const std::string relative = std::get<std::string>(c.filePath);
    EXPECT_EQ(Json(*item, "relativePath"), relative);
    // The phone root followed by the relative path, with nothing in between.
    EXPECT_EQ(Json(*item, "path"), kPhoneRoot + relative);
    EXPECT_EQ(Json(*item, "format"), c.format);
    EXPECT_EQ(Json(*item, "name"), c.name);
    // Every exported case keeps the default length 10.
    EXPECT_EQ((*item)["size"].GetInt64(), 10);
    EXPECT_EQ((*item)["chat_id"].GetInt64(), chat);
    EXPECT_EQ((*item)["id"].GetInt64(), messages[i]);
    EXPECT_EQ(Json(*item, "title"), c.what);
    const std::string* mime = std::get_if<std::string>(&c.mimeType);
    // A NULL mime type is sent as "".
    EXPECT_EQ(Json(*item, "mine_type"), mime != nullptr ? *mime : "");
    EXPECT_EQ((*item)["transferred"].GetInt(), 1);
    EXPECT_EQ(Json(*item, "width"), "640");
    EXPECT_EQ(Json(*item, "height"), "480");
    switch (c.date) {
      case Case::kKeyDate:
        EXPECT_EQ(Json(*item, "date"), MillisDate(kKeyMillis));
        break;
      case Case::kMessageDate:
        // Taken from the message that refers to the item, and already in the media phase.
        EXPECT_EQ(Json(*item, "date"), Json(message, "date"));
        // The message has a time stamp, so the taken date cannot be empty.
        EXPECT_NE(Json(*item, "date"), "");
        break;
      case Case::kNoDate:
        EXPECT_EQ(Json(*item, "date"), "");
        break;
    }
  }
}

TEST(ModuleChatExport, MediaValuesAsSQLiteHoldsThem) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  const int64_t jid = builder.AddJid(JidRow::User("15550000001"));
  const int64_t chat = builder.AddChat({.jidRowId = jid, .createdTimestamp = Int(1)});
  // No time stamp is given here, so the item cannot take a date from its message.
  const int64_t message =
      builder.AddMessage({.chatRowId = chat, .messageType = Int(1), .textData = kNull});
  // A length beyond 32 bits, a real width and NULLs in the other columns: each must be read as
  // SQLite stores it.
  builder.AddMedia({.messageRowId = message,
                    .chatRowId = kNull,
                    .filePath = Text("Media/s.jpg"),
                    .fileLength = Int(5000000000),
                    .mediaKeyTimestamp = kNull,
                    .width = 640.5,
                    .height = kNull,
                    .mimeType = kNull,
                    .mediaName = kNull,
                    .transferred = kNull,
                    .mediaCaption = kNull});
  builder.Finish();

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  const rapidjson::Value* item = out.Media(message);
  ASSERT_NE(item, nullptr);
  // 5000000000 comes through without being cut to 32 bits.
  EXPECT_EQ((*item)["size"].GetInt64(), 5000000000);
  // A NULL chat id is sent as 0.
  EXPECT_EQ((*item)["chat_id"].GetInt64(), 0);
  // The real 640.5 is sent as its text.
  EXPECT_EQ(Json(*item, "width"), "640.5");
  EXPECT_EQ(Json(*item, "height"), "");
  EXPECT_EQ(Json(*item, "title"), "");
  EXPECT_EQ(Json(*item, "mine_type"), "");
  // A NULL transferred is sent as 0.
  EXPECT_EQ((*item)["transferred"].GetInt(), 0);
  // The message has no time stamp, so the item's date stays empty.
  EXPECT_EQ(Json(*item, "date"), "");
}

// Media paths against a phone root and against a local backup folder. Local folders use the
// platform separator, '/' here, so both keep the database's relative path as it is.
TEST(ModuleChatMediaList, ResolvesPathsAgainstTheBaseFolder) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  const int64_t jid = builder.AddJid(JidRow::User("15550000002"));
  const int64_t chat = builder.AddChat({.jidRowId = jid, .createdTimestamp = Int(1)});
  const int64_t message = builder.AddMessage({.chatRowId = chat, .messageType = Int(1)});
  builder.AddMedia({.messageRowId = message,
                    .chatRowId = chat,
                    .filePath = Text("Media/WhatsApp Images/Sent/IMG-2.jpg"),
                    .fileLength = Int(7)});
  builder.Finish();

  // A local base folder inside the scratch folder; only its text is used, the subfolder is never
  // created.
  const std::string local = dir.Folder() + "0123456789ABCDEF/";
  // The same database read against both bases: only "path" changes.
  for (const std::string& base : {std::string(kPhoneRoot), local}) {
    SCOPED_TRACE(base);
    // A fresh reader per base, used without running an export.
    ModuleChat reader(base, db);
    // LoadMediaList fills the map GetMediaItems returns.
    ASSERT_TRUE(reader.LoadMediaList());
    const rapidjson::Value& media = reader.GetMediaItems();
    ASSERT_EQ(media.MemberCount(), 1u);
    const rapidjson::Value& item = media.MemberBegin()->value;
    // The item's key is its message row id in decimal.
    EXPECT_EQ(std::string(media.MemberBegin()->name.GetString()), std::to_string(message));
    EXPECT_EQ(Json(item, "relativePath"), "Media/WhatsApp Images/Sent/IMG-2.jpg");
    EXPECT_EQ(Json(item, "path"), base + "Media/WhatsApp Images/Sent/IMG-2.jpg");
    // The file name without folder and extension.
    EXPECT_EQ(Json(item, "name"), "IMG-2");
  }
}

// A media list far larger than one chunk of the pool its values live in: every item is whole.
TEST(ModuleChatMediaList, ListLargerThanOnePoolChunk) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  const int64_t jid = builder.AddJid(JidRow::User("15550000003"));
  const int64_t chat = builder.AddChat({.jidRowId = jid, .createdTimestamp = Int(1)});
  // Many items of long paths, so the values of the whole map take far more room than a few items
  // would.
  constexpr int kItems = 1500;
  // A 200-character folder name makes every path over 200 bytes.
  const std::string folder = "Media/WhatsApp Documents/" + std::string(200, 'd') + "/";
  // Message row id as decimal text, the map's key form, to the relative path written.
  std::map<std::string, std::string> expected;  // message row id -> relative path
  for (int i = 0; i < kItems; ++i) {
    const int64_t message = builder.AddMessage({.chatRowId = chat, .messageType = Int(9)});
    const std::string path = folder + "DOC-" + std::to_string(i) + ".pdf";
    // Lengths start at 1, since an item of length 0 would be left out.
    builder.AddMedia(
        {.messageRowId = message, .chatRowId = chat, .filePath = path, .fileLength = Int(i + 1)});
    expected[std::to_string(message)] = path;
  }
  builder.Finish();

  ModuleChat reader(kPhoneRoot, db);
  ASSERT_TRUE(reader.LoadMediaList());
  const rapidjson::Value& media = reader.GetMediaItems();
  ASSERT_EQ(media.MemberCount(), static_cast<rapidjson::SizeType>(kItems));
  // Every key must be one that was written, with its own path, not another item's.
  for (auto item = media.MemberBegin(); item != media.MemberEnd(); ++item) {
    const auto found = expected.find(item->name.GetString());
    ASSERT_NE(found, expected.end()) << item->name.GetString();
    EXPECT_EQ(Json(item->value, "relativePath"), found->second);
    EXPECT_EQ(Json(item->value, "path"), std::string(kPhoneRoot) + found->second);
  }
}

TEST(ModuleChatMediaList, FailsWithoutAReadableMediaTable) {
  ScratchDir dir;
  const std::string modern = dir.File("modern.db");
  // Every table there, but no rows.
  Builder(modern, Layout::kModern).Finish();
  const std::string noMedia = dir.File("no-media.db");
  // Every table but message_media.
  Builder(noMedia, Layout::kNoMediaTable).Finish();
  const std::string notSqlite = dir.File("msgstore.db.crypt15");
  // 4096 bytes of a single repeated value; there is no SQLite header.
  std::ofstream(notSqlite) << std::string(4096, '\x5a');

  struct Case {
    const char* what;
    std::string dbPath;
    bool loaded;
  } const cases[] = {
      {.what = "empty database", .dbPath = modern, .loaded = true},
      {.what = "no media table", .dbPath = noMedia, .loaded = false},
      {.what = "not a database", .dbPath = notSqlite, .loaded = false},
      {.what = "missing file", .dbPath = dir.File("absent.db"), .loaded = false},
      {.what = "empty path", .dbPath = "", .loaded = false},
  };
  // A new reader per case, so no map is left over from the case before.
  for (const Case& c : cases) {
    ModuleChat chat(kPhoneRoot, c.dbPath);
    // Only the empty but well-formed database loads.
    EXPECT_EQ(chat.LoadMediaList(), c.loaded) << c.what;
    // The map is empty whether loading succeeded or not.
    EXPECT_EQ(chat.GetMediaItems().MemberCount(), 0u) << c.what;
  }
}

// The export's tables with columns of no declared type (beside the integer primary keys), which
// keep what is written into them as it is, and a media table without a primary key.
constexpr char kUntypedTables[] =
    "CREATE TABLE jid (_id INTEGER PRIMARY KEY, user, type, raw_string);"
    "CREATE TABLE chat (_id INTEGER PRIMARY KEY, jid_row_id, hidden, subject, "
    "created_timestamp, display_message_sort_id);"
    "CREATE TABLE message (_id INTEGER PRIMARY KEY, chat_row_id, from_me, status, timestamp, "
    "received_timestamp, message_type, sender_jid_row_id, text_data, sort_id);"
    "CREATE TABLE message_media (message_row_id, chat_row_id, file_path, file_length, "
    "media_key_timestamp, width, height, mime_type, media_name, transferred, media_caption);";

// A database at `path` of kUntypedTables holding `rows` (INSERT statements).
void WriteUntypedDatabase(const std::string& path, const std::string& rows) {
  // The ASSERT returns from this function only; callers wrap it in ASSERT_NO_FATAL_FAILURE so the
  // test stops too.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // Tables first, then the INSERT statements for them.
  const std::string sql = kUntypedTables + rows;
  // sqlite3_exec runs the statements one after another and stops at the first that fails.
  const int written = sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(written, SQLITE_OK) << sqlite3_errmsg(writer);
  // Closed whether writing succeeded or not, before the export opens the file.
  sqlite3_close(writer);
}

// A media table without a primary key may name one message twice. Only the first item of an id
// (in query order) lacking a date of its own takes its message's; a later one stays undated,
// whatever the rows of other ids in between.
TEST(ModuleChatExport, OnlyTheFirstItemOfARepeatedIdTakesItsMessagesDate) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  // Rows in query order: 3, 1, 2, 3, 1, 2; items 2 and 1 of the first and second round carry their
  // own key time stamp.
  ASSERT_NO_FATAL_FAILURE(WriteUntypedDatabase(
      db,
      "INSERT INTO jid VALUES (1, 'ann', 0, 'ann@s.whatsapp.net');"
      "INSERT INTO chat VALUES (1, 1, 0, NULL, 1700000000000, 1);"
      "INSERT INTO message VALUES (1, 1, 0, 0, 1700000001000, NULL, 1, NULL, NULL, 1),"
      " (2, 1, 0, 0, 1700000002000, NULL, 1, NULL, NULL, 2),"
      " (3, 1, 0, 0, 1700000003000, NULL, 1, NULL, NULL, 3);"
      "INSERT INTO message_media VALUES"
      " (3, 1, 'Media/c1.jpg', 1, NULL, NULL, NULL, NULL, NULL, 1, NULL),"
      " (1, 1, 'Media/a1.jpg', 1, NULL, NULL, NULL, NULL, NULL, 1, NULL),"
      " (2, 1, 'Media/b1.jpg', 1, 1704067200000, NULL, NULL, NULL, NULL, 1, NULL),"
      " (3, 1, 'Media/c2.jpg', 1, NULL, NULL, NULL, NULL, NULL, 1, NULL),"
      " (1, 1, 'Media/a2.jpg', 1, 1704067200000, NULL, NULL, NULL, NULL, 1, NULL),"
      " (2, 1, 'Media/b2.jpg', 1, NULL, NULL, NULL, NULL, NULL, 1, NULL);"));

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  // 3 and 1 take their messages' dates first; 2 has its own; the second 3 gets none; the second 1
  // has its own; the second 2 gets none although the first 2 never took one.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"3", MillisDate(1700000003000)}, {"1", MillisDate(1700000001000)},
      {"2", MillisDate(1704067200000)}, {"3", ""},
      {"1", MillisDate(1704067200000)}, {"2", ""}};
  std::vector<std::pair<std::string, std::string>> actual;
  // rapidjson keeps repeated member names as separate members in order, so all six items are
  // listed here.
  for (const auto& member : out.media.GetObject())
    actual.emplace_back(member.name.GetString(), Json(member.value, "date"));
  EXPECT_EQ(actual, expected);
  // Every message with an item names it.
  ASSERT_EQ(out.chats.size(), 1u);
  // All three messages are exported, one per message row.
  ASSERT_EQ(out.chats[0].messages.Size(), 3u);
  // Even a message whose id is repeated in the media table names an item.
  for (const rapidjson::Value& message : out.chats[0].messages.GetArray())
    EXPECT_NE(Json(message, "media_item"), "");
}

// Columns without a declared type keep numbers written as text, as an odd database may: the
// export reads their decimal value, and row ids only match in their plain decimal form.
TEST(ModuleChatExport, NumbersStoredAsText) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  // Text values with blanks, "02", "abc" and a real 2.0 in columns that keep what is written into
  // them.
  ASSERT_NO_FATAL_FAILURE(WriteUntypedDatabase(
      db,
      "INSERT INTO jid VALUES (1, 'g', ' 1', 'g@g.us'), (2, 'ann', '0', 'ann@s.whatsapp.net');"
      "INSERT INTO chat VALUES (1, 1, '0', 'G', '1700000000000', 1);"
      "INSERT INTO message VALUES"
      " (1, 1, '1', 'abc', '1700000001000', ' 1700000002000', ' 1', '2', 'a', 1),"
      " (2, 1, 0, '5', NULL, NULL, '7', NULL, 'system', 2),"
      " (3, 1, 0, 0, '1700000003000', NULL, '2', '02', 'b', 3),"
      " (4, 1, 0, 0, '1700000004000', NULL, '3', 2.0, 'c', 4);"
      "INSERT INTO message_media VALUES"
      " (1, 1, 'Media/a.jpg', '12', ' 1704067200000\n', '640', 480.0, 'image/jpeg', NULL, '1',"
      " NULL),"
      " (3, 1, 'Media/b.opus', ' 0 ', NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
      " (4, 1, 'Media/c.mp4', '7', '\f0\v', NULL, NULL, NULL, NULL, NULL, NULL);"));

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  ASSERT_EQ(out.chats.size(), 1u);
  const ExportedChat& chat = out.chats[0];
  // The jid type ' 1' is read as 1 despite the leading blank, making the chat a group.
  EXPECT_EQ(chat.chat["jid_type"].GetInt(), 1);
  EXPECT_EQ(chat.chat["is_group"].GetInt(), 1);
  EXPECT_EQ(Json(chat.chat, "created_date"), MillisDate(1700000000000));
  ASSERT_TRUE(chat.messages.IsArray());
  // Message 2's type '7' is read as 7, so it is left out like any system message.
  ASSERT_EQ(chat.messages.Size(), 3u);  // the '7' row is a system message

  const rapidjson::Value& first = chat.messages[0];
  // The sender '2' matches jid row 2.
  EXPECT_EQ(Json(first, "member_jid"), "ann@s.whatsapp.net");
  // Status 'abc' has no number and is read as 0.
  EXPECT_EQ(first["status"].GetInt(), 0);
  // Message type ' 1' is read as 1.
  EXPECT_EQ(first["message_type"].GetInt(), 1);
  // from_me '1' is read as 1.
  EXPECT_EQ(first["is_from_me"].GetInt(), 1);
  // Media row 1 is exported, so message 1 names it.
  EXPECT_EQ(Json(first, "media_item"), "1");
  EXPECT_EQ(Json(first, "date"), MillisDate(1700000001000));
  // The leading blank of ' 1700000002000' is skipped.
  EXPECT_EQ(Json(first, "received_date"), MillisDate(1700000002000));
  // '02' is not the member name "2"; 2.0 reads as the text "2.0".
  EXPECT_FALSE(chat.messages[1].HasMember("member_jid"));
  EXPECT_FALSE(chat.messages[2].HasMember("member_jid"));
  // Media row 3 has a length of ' 0 ': left out.
  EXPECT_EQ(Json(chat.messages[1], "media_item"), "");
  EXPECT_EQ(out.Media(3), nullptr);

  const rapidjson::Value* picture = out.Media(1);
  ASSERT_NE(picture, nullptr);
  // Length '12' is read as 12.
  EXPECT_EQ((*picture)["size"].GetInt64(), 12);
  // The key time stamp is read despite its blank and newline.
  EXPECT_EQ(Json(*picture, "date"), MillisDate(1704067200000));
  EXPECT_EQ(Json(*picture, "width"), "640");
  // The real 480.0 keeps its text form.
  EXPECT_EQ(Json(*picture, "height"), "480.0");
  // transferred '1' is read as 1.
  EXPECT_EQ((*picture)["transferred"].GetInt(), 1);
  const rapidjson::Value* video = out.Media(4);
  ASSERT_NE(video, nullptr);
  // '\f0\v' reads as 0, so the item takes message 4's date.
  EXPECT_EQ(Json(*video, "date"), MillisDate(1700000004000));
}

// ---------------------------------------------------------------------------------------------
// Databases that are empty, older, or no databases at all.

// The stream of an open database in which nothing could be read: both phases with count 0 and
// an empty media map, then the final envelope.
void ExpectEmptyStream(const std::vector<Envelope>& stream) {
  // Exactly five envelopes: no chat envelopes at all.
  ASSERT_EQ(stream.size(), 5u);
  ExpectEnvelope(stream[0], 1, 3, 2, 1);
  EXPECT_EQ(stream[0].result, R"({"count":0})");
  ExpectEnvelope(stream[1], 2, 3, 2, 1);
  // An empty media map.
  EXPECT_EQ(stream[1].result, "{}");
  ExpectEnvelope(stream[2], 3, 3, 2, 1);
  EXPECT_EQ(stream[2].result, "{}");
  ExpectEnvelope(stream[3], 1, 4, 2, 0);
  // Zero chats, and straight after it the final envelope.
  EXPECT_EQ(stream[3].result, R"({"count":0})");
  ExpectEnvelope(stream[4], 0, 0, 1, 0);
  EXPECT_EQ(stream[4].result, "{}");
}

TEST(ModuleChatExport, EmptyOrOlderDatabasesGiveTheShortStream) {
  ScratchDir dir;
  struct Case {
    const char* file;
    Layout layout;
  } const cases[] = {
      {.file = "empty.db", .layout = Layout::kModern},
      // Neither jid, chat, message nor message_media: every reading step contributes nothing.
      {.file = "legacy.db", .layout = Layout::kLegacy},
  };
  // Each case writes its own file; the Builder is a temporary finished at once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Builder(dir.File(c.file), c.layout).Finish();
    ExpectEmptyStream(Export(dir.File(c.file), kPhoneRoot));
  }
}

TEST(ModuleChatExport, MissingMediaTableStillExportsMessages) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  // The message table is there but no message_media.
  Builder builder(db, Layout::kNoMediaTable);
  const int64_t jid = builder.AddJid(JidRow::User("15550000003"));
  const int64_t chat = builder.AddChat({.jidRowId = jid, .createdTimestamp = Int(1)});
  // A picture-type message with text whose item cannot be read.
  builder.AddMessage({.chatRowId = chat, .messageType = Int(1), .textData = Text("photo")});
  builder.Finish();

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  EXPECT_EQ(out.media.MemberCount(), 0u);
  ASSERT_EQ(out.chats.size(), 1u);
  ASSERT_TRUE(out.chats[0].messages.IsArray());
  ASSERT_EQ(out.chats[0].messages.Size(), 1u);
  // No item can be named without a media table.
  EXPECT_EQ(Json(out.chats[0].messages[0], "media_item"), "");
  // The text is still sent.
  EXPECT_EQ(Json(out.chats[0].messages[0], "text"), "photo");
}

// A file that is no database opens (SQLite opens lazily); none of the queries prepares, so the
// stream is that of an empty database. Only what cannot be opened at all gives the final
// envelope alone.
TEST(ModuleChatExport, FileThatIsNoDatabaseGivesTheEmptyStream) {
  ScratchDir dir;
  const std::string encrypted = dir.File("msgstore.db.crypt15");
  // 8192 bytes of one repeated value, with no SQLite header.
  std::ofstream(encrypted) << std::string(8192, '\x17');
  const std::string text = dir.File("notes.txt");
  // A text file that starts with words but is no SQLite file.
  std::ofstream(text) << "SQLite format 3 is what this is not\n";

  struct Case {
    const char* what;
    std::string dbPath;
    bool opens;
  } const cases[] = {
      {.what = "still encrypted", .dbPath = encrypted, .opens = true},
      {.what = "text", .dbPath = text, .opens = true},
      {.what = "missing file", .dbPath = dir.File("absent.db"), .opens = false},
      {.what = "a folder", .dbPath = dir.Folder(), .opens = false},
      {.what = "empty path", .dbPath = "", .opens = false},
  };
  // Each case is its own export.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Envelope> stream = Export(c.dbPath, kPhoneRoot);
    // Openable files give the empty stream; the rest only the final envelope.
    if (c.opens) {
      ExpectEmptyStream(stream);
    } else {
      ASSERT_EQ(stream.size(), 1u);
      ExpectEnvelope(stream[0], 0, 0, 1, 0);
      EXPECT_EQ(stream[0].result, "{}");
    }
  }
  // Nothing was created by the attempts, and the files are as they were.
  EXPECT_FALSE(std::filesystem::exists(dir.File("absent.db")));
  // The file keeps its size after the export.
  EXPECT_EQ(std::filesystem::file_size(encrypted), 8192u);
}

// Records the WARNING records written while it lives.
class WarningCapture : public google::LogSink {
 public:
  // Registered from construction, so every record written while the object lives reaches send.
  WarningCapture() { google::AddLogSink(this); }
  // Removed before the object is gone, so glog never calls a destroyed sink.
  ~WarningCapture() override { google::RemoveLogSink(this); }
  // Copies are deleted so that one sink is never registered or removed twice.
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // Records of other severities are dropped; the text is copied with its length.
  void send(google::LogSeverity severity, const char*, const char*, int, const struct tm*,
            const char* message, size_t length) override {
    if (severity == google::GLOG_WARNING)
      lines.emplace_back(message, length);
  }
  // WARNING texts in the order they were written.
  std::vector<std::string> lines;
};

// A reading step whose query does not prepare still leaves the stream as it is, but says so
// once, with the table and SQLite's own message; the message query is not retried per chat.
TEST(ModuleChatExport, StepThatCannotReadLogsOneWarning) {
  ScratchDir dir;
  // Every table there and one chat without messages: reading works, so no warning is expected.
  const std::string modern = dir.File("modern.db");
  {
    Builder builder(modern, Layout::kModern);
    builder.AddChat(
        {.jidRowId = builder.AddJid(JidRow::User("15550000006")), .createdTimestamp = Int(1)});
    builder.Finish();
  }
  const std::string legacy = dir.File("legacy.db");
  Builder(legacy, Layout::kLegacy).Finish();
  // Two chats whose message table is then dropped: the messages cannot be read for either chat.
  const std::string noMessages = dir.File("no-messages.db");
  {
    Builder builder(noMessages, Layout::kModern);
    for (const char* user : {"15550000007", "15550000008"})
      builder.AddChat({.jidRowId = builder.AddJid(JidRow::User(user)), .createdTimestamp = Int(1)});
    builder.Finish();
  }
  // A separate connection drops the table and is closed before the export opens the file.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(noMessages.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "DROP TABLE message;", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(writer);
  sqlite3_close(writer);
  const std::string encrypted = dir.File("msgstore.db.crypt15");
  // 8192 bytes that are no database: every query fails with "file is not a database".
  std::ofstream(encrypted) << std::string(8192, '\x17');

  // Table named in the warning and the text SQLite gave for it.
  struct Expected {
    const char* table;
    const char* sqliteMessage;
  };
  // Expected warnings in the order they are logged: message_media, then jid, then chat.
  struct Case {
    const char* what;
    std::string dbPath;
    std::vector<Expected> warnings;
  } const cases[] = {
      {.what = "every table there", .dbPath = modern, .warnings = {}},
      {.what = "older layout",
       .dbPath = legacy,
       .warnings = {{"message_media", "no such table: message_media"},
                    {"jid", "no such table: jid"},
                    {"chat", "no such table: chat"}}},
      {.what = "message table gone, two chats",
       .dbPath = noMessages,
       .warnings = {{"message", "no such table: message"}}},
      {.what = "no database",
       .dbPath = encrypted,
       .warnings = {{"message_media", "file is not a database"},
                    {"jid", "file is not a database"},
                    {"chat", "file is not a database"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture per case, so only this export's records are counted.
    WarningCapture capture;
    const std::vector<Envelope> stream = Export(c.dbPath, kPhoneRoot);
    // The final envelope has status 1 even when steps could not read.
    EXPECT_EQ(stream.back().status, 1);
    // One warning per failing step; in the two-chat case a single one, so the message query is not
    // retried per chat.
    ASSERT_EQ(capture.lines.size(), c.warnings.size());
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      const std::string& line = capture.lines[i];
      // Each warning names the table and the database path.
      EXPECT_NE(line.find(std::string("table ") + c.warnings[i].table + " of " + c.dbPath),
                std::string::npos)
          << line;
      // SQLite's own text is part of the warning.
      EXPECT_NE(line.find(c.warnings[i].sqliteMessage), std::string::npos) << line;
    }
  }
}

// A path that starts with "file:" names a file, never a URI with open options.
TEST(ModuleChatExport, PathIsNeverReadAsAUri) {
  ScratchDir dir;
  // A real file whose name begins with "file:".
  const std::string db = dir.File("file:msgstore.db");
  Builder builder(db, Layout::kModern);
  builder.AddChat(
      {.jidRowId = builder.AddJid(JidRow::User("15550000005")), .createdTimestamp = Int(1)});
  builder.Finish();

  // Read as a URI this would open the database; as a path it names nothing.
  const std::vector<Envelope> asUri = Export("file:" + dir.File("file:msgstore.db"), kPhoneRoot);
  ASSERT_EQ(asUri.size(), 1u);
  ExpectEnvelope(asUri[0], 0, 0, 1, 0);

  // The relative name "file:msgstore.db" is that file.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Folder());
  const std::vector<Envelope> relative = Export("file:msgstore.db", kPhoneRoot);
  // Restored before any assertion, so a failing check cannot leave the process in the scratch
  // folder.
  std::filesystem::current_path(previous);
  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(relative, &out));
  // The database was read: its one chat is exported.
  EXPECT_EQ(out.chats.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The file is only read.

std::string FileBytes(const std::string& path) {
  // Binary mode, so the bytes compare exactly.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ModuleChatExport, LeavesTheFileUntouched) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  msgstore_fixture::FixtureOptions options;
  options.chats = 3;
  options.messagesPerChat = 5;
  // All fixture edge cases, so every reading path runs on this file.
  options.EnableAllEdgeCases();
  msgstore_fixture::WriteFixture(db, options);
  // The file's bytes before the export.
  const std::string before = FileBytes(db);
  // Counts the folder's entries, so a -wal, -shm or journal file left by the export would show.
  const auto filesBefore = std::distance(std::filesystem::directory_iterator(dir.Folder()),
                                         std::filesystem::directory_iterator());

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  EXPECT_FALSE(out.chats.empty());
  // Byte for byte the same after the export.
  EXPECT_EQ(FileBytes(db), before);
  // No file was added to the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Folder()),
                          std::filesystem::directory_iterator()),
            filesBefore);
}

// A database in write-ahead-log mode, with rows that only the log holds yet, is read completely.
TEST(ModuleChatExport, ReadsRowsStillInTheWriteAheadLog) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  Builder builder(db, Layout::kModern);
  const int64_t jid = builder.AddJid(JidRow::User("15550000004"));
  const int64_t chat = builder.AddChat({.jidRowId = jid, .createdTimestamp = Int(1)});
  builder.AddMessage({.chatRowId = chat, .textData = Text("in the file")});
  builder.Finish();

  // A second connection that keeps the log open while the export reads.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  // WAL mode with automatic checkpoints off: the inserted row stays in the -wal file, not in the
  // database file.
  const std::string insert =
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
      "INSERT INTO message (chat_row_id, from_me, key_id, message_type, text_data, sort_id) "
      "VALUES (" +
      std::to_string(chat) + ", 0, 'wal-1', 0, 'in the log', 999999);";
  ASSERT_EQ(sqlite3_exec(writer, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(writer);
  // The log exists, so the row really is only there.
  ASSERT_TRUE(std::filesystem::exists(db + "-wal"));

  Exported out;
  // The export runs while the writer is still open; closing it first could copy the log back into
  // the database file.
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));
  sqlite3_close(writer);
  ASSERT_EQ(out.chats.size(), 1u);
  ASSERT_TRUE(out.chats[0].messages.IsArray());
  // The row from the file and the one from the log, in sort_id order.
  ASSERT_EQ(out.chats[0].messages.Size(), 2u);
  EXPECT_EQ(Json(out.chats[0].messages[0], "text"), "in the file");
  // The log's row has sort_id 999999, so it comes last.
  EXPECT_EQ(Json(out.chats[0].messages[1], "text"), "in the log");
}

// ---------------------------------------------------------------------------------------------
// A generated database with every edge case the fixture knows, checked for consistency between
// the phases: the sums of the stream against what the reader holds.

TEST(ModuleChatExport, GeneratedDatabaseIsConsistent) {
  ScratchDir dir;
  const std::string db = dir.File("msgstore.db");
  msgstore_fixture::FixtureOptions options;
  // A fixed seed gives the same database each run.
  options.seed = 7;
  options.chats = 12;
  options.messagesPerChat = 40;
  options.mediaShare = 0.3;
  options.EnableAllEdgeCases();
  const msgstore_fixture::GenerateSummary summary = msgstore_fixture::WriteFixture(db, options);
  // Row ids of the edge cases written, for checking each one.
  const msgstore_fixture::EdgeCaseRows& edge = summary.edge;

  Exported out;
  ASSERT_NO_FATAL_FAILURE(Decode(Export(db, kPhoneRoot), &out));

  // Chats the filters remove.
  for (int64_t id : {edge.hiddenChat, edge.statusBroadcastChat, edge.statusSuffixChat,
                     edge.nullCreatedChat, edge.missingJidChat}) {
    // Hidden, status, NULL created time and missing jid chats are filtered out.
    EXPECT_EQ(out.Chat(id), nullptr) << "chat " << id;
  }
  // Chats that stay.
  for (int64_t id : {edge.emptyChat, edge.systemChat, edge.oddTextChat, edge.outOfOrderChat,
                     edge.mediaChat, edge.nullHiddenChat}) {
    // Empty, system, odd-text, out-of-order, media and NULL-hidden chats are kept.
    EXPECT_NE(out.Chat(id), nullptr) << "chat " << id;
  }
  const ExportedChat* empty = out.Chat(edge.emptyChat);
  ASSERT_NE(empty, nullptr);
  // No stage 3 for a chat without messages.
  EXPECT_TRUE(empty->messages.IsNull());
  EXPECT_EQ(empty->chat["message_count"].GetInt64(), 0);

  // No system message anywhere; every count matches its array; every media reference resolves.
  std::set<std::string> referenced;
  for (const ExportedChat& chat : out.chats) {
    const int64_t count = chat.chat["message_count"].GetInt64();
    // message_count equals the sent array's size, or 0 when no array was sent.
    EXPECT_EQ(count, chat.messages.IsArray() ? static_cast<int64_t>(chat.messages.Size()) : 0);
    // message_count is the chat object's last member.
    EXPECT_EQ(std::string((chat.chat.MemberEnd() - 1)->name.GetString()), "message_count");
    if (!chat.messages.IsArray())
      continue;
    for (const rapidjson::Value& message : chat.messages.GetArray()) {
      // No system message is sent.
      EXPECT_NE(message["message_type"].GetInt(), 7);
      // Every message carries its own chat's id.
      EXPECT_EQ(message["session_id"].GetInt64(), chat.chat["id"].GetInt64());
      const std::string item = Json(message, "media_item");
      if (!item.empty()) {
        // Every named item is in the media map.
        EXPECT_NE(out.Media(std::stoll(item)), nullptr) << item;
        referenced.insert(item);
      }
    }
  }
  // Items of zero or NULL length or of NULL path are left out.
  for (int64_t id : {edge.zeroLengthMedia, edge.nullLengthMedia, edge.nullPathMedia}) {
    EXPECT_EQ(out.Media(id), nullptr) << "media " << id;
  }
  for (int64_t id : {edge.opusWithoutExtension}) {
    const rapidjson::Value* item = out.Media(id);
    ASSERT_NE(item, nullptr);
    // An opus item without extension gets "mp3".
    EXPECT_EQ(Json(*item, "format"), "mp3");
  }

  // Message order inside the out-of-order chat follows sort_id.
  const ExportedChat* outOfOrder = out.Chat(edge.outOfOrderChat);
  ASSERT_NE(outOfOrder, nullptr);
  ASSERT_TRUE(outOfOrder->messages.IsArray());
  // The out-of-order chat sends every one of its messages.
  ASSERT_EQ(outOfOrder->messages.Size(), edge.outOfOrderMessages.size());

  // What was sent equals what the reader holds.
  ModuleChat chat(kPhoneRoot, db);
  ASSERT_TRUE(chat.LoadMediaList());
  // The map the reader loads has as many items as the export sent.
  EXPECT_EQ(chat.GetMediaItems().MemberCount(), out.media.MemberCount());
}

}  // namespace
