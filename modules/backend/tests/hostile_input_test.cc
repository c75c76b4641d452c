// The backend under input made by someone else: parameter texts of every command, description
// files, message databases, adb listings and OCR text that are malformed, huge or crafted. Each
// row states what the caller must see; none may crash, hang, or change what is already stored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "backend_test_support.h"
#include "bus_harness.h"
#include "marrow/process.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "msgstore_fixture/fixture.h"

namespace fernhook_test {
namespace {

namespace fs = std::filesystem;

// Device serial sent by the backup tests; a backup stores its data below a folder of this name,
// e.g. <backup>/R58M123/Databases/msgstore.db.
constexpr char kSerial[] = "R58M123";

// The parameter text re-written compactly when it is a JSON object, else "".
std::string CompactObject(const std::string& params) {
  // The text is parsed as a whole; an empty object "{}" still comes back as "{}", so an empty
  // result from this function means only "not an object".
  rapidjson::Document document;
  document.Parse(params.c_str());
  if (document.HasParseError() || !document.IsObject())
    return "";
  // Writer emits no whitespace: for example, the text { "deviceId" : 7 } comes back as
  // {"deviceId":7}.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

// The answer a command gives when its parameters are refused. The screenshot command answers a
// parameter object that parsed with that object.
std::string RefusalOf(const char* command, const std::string& params) {
  // The refusal depends on the command and, for the screenshot command only, on whether the text
  // parsed as an object.
  const std::string name = command;
  // An object is echoed in compact form. For example, the "every member of the wrong type" case
  // sent to the screenshot command expects an envelope carrying that object rewritten without
  // spaces.
  if (name == kScreencap && !CompactObject(params).empty())
    return Envelope(0, 0, 6, command, 0, CompactObject(params));
  // The screenshot command with a text that is not an object, and the OCR command with any text,
  // answer with an envelope whose result is null.
  if (name == kScreencap || name == kOcr)
    return Envelope(0, 0, 6, command, 0, "null");
  // The two catalogue commands answer with an envelope holding an empty array.
  if (name == kList || name == kOne)
    return Envelope(0, 0, 6, command, 0, "[]");
  // The remaining five commands answer with a status reply with status 6 and error code 1.
  return StatusReply(command, 6, 1);
}

// ---- Parameter texts -------------------------------------------------------------------------

// Parameter texts that are not a usable object, for all nine commands: exactly one answer, the
// refusal, nothing asked of the phone or of a program, the task released.
TEST_F(BackendBusTest, EveryCommandRefusesUnusableParameterTexts) {
  // The nine commands the backend answers; every case below is sent to each of them.
  const char* const commands[] = {kInstalled, kSupport, kHave, kDoOne, kScan,
                                  kScreencap, kOcr,     kList, kOne};
  // 10 MiB of text, used to make a string that never closes.
  const std::string huge(10 * 1024 * 1024, 'a');
  // 100000 nested arrays that do close, so the nesting depth is the only thing wrong with the
  // text.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    std::string params;
  };
  // Each text either fails to parse, has a root that is not an object, or is an object whose
  // top-level members are unusable (wrong types, or moved one level down under "params").
  const Case cases[] = {
      {"empty", ""},
      {"not JSON", "deviceId=R58M123"},
      {"truncated object", "{\"deviceId\":\"R58M1"},
      {"array root", "[\"R58M123\"]"},
      {"number root", "42"},
      {"string root", "\"R58M123\""},
      {"null root", "null"},
      {"byte-order mark", "\xEF\xBB\xBF{\"deviceId\":\"R58M123\"}"},
      {"invalid UTF-8 outside strings", "{\xC3\x28:1}"},
      {"deeply nested", deep},
      {"huge unterminated string", "{\"deviceId\":\"" + huge},
      {"every member of the wrong type",
       R"({"deviceId":7,"backupDir":[],"key":{},"outputDir":true,"path":1.5,"backupTopDir":null,)"
       R"("dbPath":false})"},
      {"members nested one level down", R"({"params":{"deviceId":"R58M123","backupDir":"/t/",)"
                                        R"("key":"00","path":"/t/p.png","backupTopDir":"/t/"}})"},
  };
  // 13 cases times 9 commands gives 117 sends, each traced by case name and command.
  for (const Case& c : cases) {
    for (const char* command : commands) {
      SCOPED_TRACE(std::string(c.name) + " / " + command);
      // Clearing the recorded phone state means the results and requests checked below belong to
      // this send alone.
      phone_.Clear();
      RegisteredTask task;
      Send(command, task.Id(), c.params);
      std::vector<RecordedResult> results = phone_.Results();
      // An ASSERT failure returns from the whole test, so later cases are not run once one of them
      // gives other than one answer.
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].json, RefusalOf(command, c.params));
      EXPECT_EQ(results[0].taskId, task.Id());
      // No adb command or program run was recorded for a refused text.
      EXPECT_TRUE(phone_.Requests().empty());
      // The task must be marked done even though nothing was run for it.
      EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    }
  }
}

// Values that would change what the answering module runs, or that could never fit into an
// argument text: refused before anything reaches the phone.
TEST_F(BackendBusTest, CommandValuesThatWouldChangeTheRequestAreRefused) {
  TempFolder folder;
  const std::string dir = folder.Dir();
  const std::string huge(2 * 1024 * 1024, 'b');
  // 64 characters, the length of kGoodKey below. Backup cases that are not about the key therefore
  // send a key of that length.
  const std::string key(64, '1');
  // A status reply carries an error code, a single envelope none (nullopt).
  struct Case {
    const char* name;
    const char* command;
    std::string params;
    // Status replies carry error_code; single envelopes have no such member. The case says which
    // shape the last answer must have.
    std::optional<int> errorCode;
  };
  // The escapes are doubled because the values pass through C++ and then JSON. For example, source
  // "a\\\" b/" is the JSON text a\" b/, which parses to a" b/.
  const Case cases[] = {
      {"serial with a quote", kSupport, R"({"deviceId":"R58\" && reboot \""})", 1},
      {"serial with a NUL", kHave, R"({"deviceId":"R58\u0000M123"})", 1},
      {"serial with a line break", kInstalled, R"({"deviceId":"R58\r\nreboot"})", 1},
      {"backup folder with a quote", kDoOne,
       "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "a\\\" b/\",\"key\":\"" + key + "\"}",
       1},
      {"backup folder with a control character", kDoOne,
       "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "a\\u0007b/\",\"key\":\"" + key + "\"}",
       1},
      // Too long for any pull: every pull is refused, so the backup ends at the decryption step.
      {"huge backup folder", kDoOne,
       "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + huge + "/\",\"key\":\"" + key + "\"}",
       6},
      {"serial longer than a folder name", kDoOne,
       "{\"deviceId\":\"" + std::string(256, 'R') + "\",\"backupDir\":\"" + dir + "\",\"key\":\"" +
           key + "\"}",
       1},
      {"key with a space", kDoOne,
       "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "\",\"key\":\"00 --out /etc\"}", 1},
      {"empty key", kDoOne, "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "\",\"key\":\"\"}",
       1},
      {"screenshot folder with a quote", kScreencap,
       "{\"deviceId\":\"R58M123\",\"outputDir\":\"" + dir + "\\\"x\"}", std::nullopt},
      {"picture path with a quote", kOcr, "{\"path\":\"" + dir + "p\\\".png\"}", std::nullopt},
      {"picture path with a NUL", kOcr, "{\"path\":\"" + dir + "p\\u0000.png\"}", std::nullopt},
      {"huge picture path", kOcr, "{\"path\":\"" + dir + huge + ".png\"}", std::nullopt},
  };
  // Each case is sent once; only the last answer is inspected, because a backup may send progress
  // envelopes before its final status reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    RegisteredTask task;
    Send(c.command, task.Id(), c.params);
    std::vector<RecordedResult> results = phone_.Results();
    ASSERT_FALSE(results.empty());
    rapidjson::Document last = ParseJson(results.back().json);
    // Every case must end with status 6, whether the answer is a status reply or an envelope.
    EXPECT_EQ(last["status"].GetInt(), 6);
    if (c.errorCode) {
      ASSERT_TRUE(last.HasMember("error_code")) << results.back().json;
      EXPECT_EQ(last["error_code"].GetInt(), *c.errorCode);
    } else {
      EXPECT_FALSE(last.HasMember("error_code")) << results.back().json;
    }
    // The streamed message is built only when the expectation fails. It then shows the first event
    // the phone recorded.
    EXPECT_TRUE(phone_.Requests().empty()) << phone_.Events().front();
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
  }
  // Nothing was made in the folder.
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

// ---- Description files -----------------------------------------------------------------------

class HostileCatalogueTest : public BackendBusTest {
 protected:
  // Lists every backup below top_ and returns the answer's JSON text. A done task is part of every
  // listing's expectation.
  std::string List() {
    phone_.Clear();
    RegisteredTask task;
    Send(kList, task.Id(), "{\"backupTopDir\":\"" + top_.Dir() + "\"}");
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    return OnlyResult().json;
  }
  // Queries a single backup folder. Unlike List, this helper does not check the task status.
  std::string One(const std::string& dir) {
    phone_.Clear();
    RegisteredTask task;
    Send(kOne, task.Id(), "{\"backupDir\":\"" + dir + "\"}");
    return OnlyResult().json;
  }
  // Each direct subfolder holding a Device.json is a candidate backup for the listing.
  TempFolder top_;
};

// Each bad description is skipped; the one good backup beside them is still listed.
TEST_F(HostileCatalogueTest, BadDescriptionsAreSkippedAndTheGoodOneListed) {
  // Each description must be rejected when it is listed and when it is queried alone.
  struct Case {
    const char* name;
    std::string description;
  };
  // The explicit length 18 keeps the embedded NUL and the closing quote and brace. Without it, the
  // string would stop at the NUL as {"deviceId":"R5.
  const Case cases[] = {
      {"empty", ""},
      {"not JSON", "deviceId: R58M123"},
      {"number", "12"},
      {"array", "[{\"deviceId\":\"x\"}]"},
      {"NUL inside", std::string("{\"deviceId\":\"R5\0\"}", 18)},
      {"deeply nested", std::string(100000, '[')},
      {"truncated", "{\"deviceId\":\"R58M123\",\"productModel\":"},
  };
  // The folders are named bad0, bad1 and so on, in the order of the cases. The loop further down
  // rebuilds the same names, so folder bad<i> belongs to cases[i].
  int index = 0;
  for (const Case& c : cases)
    WriteFile(top_.Path() / ("bad" + std::to_string(index++)) / "Device.json", c.description);
  WriteFile(top_.Path() / "good" / "Device.json", "{\"deviceId\":\"R58M123\"}");
  // These parse and are listed: a leading byte-order mark is skipped, and text members are not
  // checked for valid UTF-8.
  WriteFile(top_.Path() / "mark" / "Device.json", "\xEF\xBB\xBF{\"deviceId\":\"x\"}");
  // 0xFF 0xFE is not valid UTF-8, yet the description must still be listed.
  WriteFile(top_.Path() / "latin1" / "Device.json", "{\"deviceId\":\"\xFF\xFE\"}");

  rapidjson::Document envelope = ParseJson(List());
  // Status 1 even though seven of the ten folders hold bad descriptions.
  EXPECT_EQ(envelope["status"].GetInt(), 1);
  ASSERT_TRUE(envelope["result"].IsArray());
  std::vector<std::string> listed;
  for (const auto& entry : envelope["result"].GetArray())
    listed.push_back(entry["backupDir"].GetString());
  // Sorted because the test does not fix the listing order. Each backupDir is the folder path with
  // a trailing slash.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{top_.Dir() + "good/", top_.Dir() + "latin1/",
                                              top_.Dir() + "mark/"}));

  index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queried alone, a bad folder gets status 6 and an empty result array, not an error status
    // reply.
    EXPECT_EQ(One(top_.Dir() + "bad" + std::to_string(index++) + "/"),
              Envelope(0, 0, 6, kOne, 0, "[]"));
  }
}

// Descriptions that parse are echoed as they are, crafted values included, and the answer is
// still valid JSON; a huge one comes back whole.
TEST_F(HostileCatalogueTest, CraftedValuesComeBackAsValidJson) {
  const std::string bigModel(10 * 1024 * 1024, 'M');
  // The description holds a quote, backslashes, an escaped slash and two control characters. Once
  // parsed, deviceId is a"b\../../etc and note holds bytes 0x01 and 0x1F.
  WriteFile(top_.Path() / "quotes" / "Device.json",
            R"({"deviceId":"a\"b\\..\/..\/etc","note":"\u0001\u001f"})");
  WriteFile(top_.Path() / "huge" / "Device.json",
            "{\"deviceId\":\"H\",\"productModel\":\"" + bigModel + "\"}");
  rapidjson::Document quotes = ParseJson(One(top_.Dir() + "quotes/"));
  ASSERT_EQ(quotes["result"].Size(), 1u);
  // The answer parsed back to the decoded values, so the backend must have re-escaped them when
  // writing its JSON.
  EXPECT_EQ(std::string(quotes["result"][0]["deviceId"].GetString()), "a\"b\\../../etc");
  EXPECT_EQ(std::string(quotes["result"][0]["note"].GetString()), "\x01\x1f");

  rapidjson::Document huge = ParseJson(One(top_.Dir() + "huge/"));
  ASSERT_EQ(huge["result"].Size(), 1u);
  // All 10 MiB of productModel came back; nothing was cut.
  EXPECT_EQ(huge["result"][0]["productModel"].GetStringLength(), bigModel.size());
}

// A symbolic link loop and a link out of the backup folder: the size is computed, finite, and
// counts each real file below the folder once and nothing outside it.
TEST_F(HostileCatalogueTest, LinkLoopInABackupFolderEnds) {
  // A backup folder whose tree holds a link back to its own root, a relative link to a parent, and
  // a link to an unrelated folder.
  const fs::path backup = top_.Path() / "looped";
  const std::string description = "{\"deviceId\":\"R58M123\"}";
  WriteFile(backup / "Device.json", description);
  WriteFile(backup / "R58M123" / "Media" / "a.jpg", std::string(100, 'a'));
  // Following this link would descend into the backup again without end.
  fs::create_directory_symlink(backup, backup / "R58M123" / "Media" / "loop");
  // The relative ".." resolves from R58M123 to the backup folder itself: a second loop.
  fs::create_directory_symlink("..", backup / "R58M123" / "up");
  TempFolder outside;
  WriteFile(outside.Path() / "big.bin", std::string(5000, 'o'));
  // The 5000-byte file reached through this link must not count toward the size.
  fs::create_directory_symlink(outside.Path(), backup / "outside");

  // The links count as what they are (their own size), never what they lead to.
  uint64_t expected = description.size() + 100;
  // read_symlink gives each target exactly as it was created. The total is therefore 22 (the
  // description) + 100 + len(backup path) + 2 + len(outside path).
  for (const fs::path& link :
       {backup / "R58M123" / "Media" / "loop", backup / "R58M123" / "up", backup / "outside"})
    expected += fs::read_symlink(link).string().size();

  // The single-folder query and the listing must report the same size.
  rapidjson::Document envelope = ParseJson(One(backup.string() + "/"));
  ASSERT_EQ(envelope["status"].GetInt(), 1);
  ASSERT_EQ(envelope["result"].Size(), 1u);
  EXPECT_EQ(envelope["result"][0]["backupSize"].GetUint64(), expected);
  rapidjson::Document list = ParseJson(List());
  ASSERT_EQ(list["result"].Size(), 1u);
  EXPECT_EQ(list["result"][0]["backupSize"].GetUint64(), expected);
}

// ---- Message databases -----------------------------------------------------------------------

// A modern database with `extraSql` run after the tables were made.
void WriteDatabase(const fs::path& path, const std::string& extraSql) {
  // The builder goes out of its scope before SQLite reopens the file, so the extra SQL runs on a
  // finished database.
  fs::create_directories(path.parent_path());
  {
    msgstore_fixture::Builder builder(path, msgstore_fixture::Layout::kModern);
    builder.Finish();
  }
  sqlite3* db = nullptr;
  // This ASSERT returns only from this helper; the calling case then carries on with whatever file
  // exists.
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, extraSql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  // sqlite3_free of a null pointer does nothing, so this call is made whether or not there was an
  // error.
  sqlite3_free(error);
  sqlite3_close(db);
}

// A valid database of some size, cut in the middle.
void WriteTruncatedDatabase(const fs::path& path) {
  // 3000 messages, each with 200 'x' characters of text, make a file large enough that cutting it
  // in half lands inside the data.
  WriteDatabase(path,
                "INSERT INTO jid (_id, user, server, raw_string) VALUES (1, '49', 's.whatsapp.net',"
                " '49@s.whatsapp.net');"
                "INSERT INTO chat (_id, jid_row_id) VALUES (1, 1);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                " INSERT INTO message (chat_row_id, from_me, key_id, text_data, timestamp)"
                " SELECT 1, 0, 'K' || i, printf('%.200c', 'x'), i FROM n;");
  const auto size = fs::file_size(path);
  // Halving the size removes the second half of the pages while the header stays intact.
  fs::resize_file(path, size / 2);
}

TEST_F(BackendBusTest, ScanOfHostileDatabasesEndsItsStream) {
  TempFolder backup;
  const fs::path db = backup.Path() / "msgstore.db";
  // Rows whose columns hold blobs and text where the schema's users expect integers. For example,
  // jid.user is the blob 00 FF and chat.hidden is 'no'.
  const std::string rows =
      "INSERT INTO jid (_id, user, server, type, raw_string) VALUES (1, x'00ff', 7, 'user',"
      " x'41');"
      "INSERT INTO chat (_id, jid_row_id, subject, created_timestamp, hidden,"
      " display_message_sort_id) VALUES (1, 'one', x'00', 'yesterday', 'no', 'last');";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each case rebuilds msgstore.db in a different hostile shape: not a database, empty, a
  // directory, cut short, wrong types, huge values, or views that pretend to be the tables.
  const Case cases[] = {
      {"not SQLite", [&] { WriteFile(db, std::string(4096, 'x')); }},
      {"zero bytes", [&] { WriteFile(db, ""); }},
      {"a folder", [&] { fs::create_directories(db); }},
      {"truncated", [&] { WriteTruncatedDatabase(db); }},
      {"text and blobs where integers belong",
       [&] {
         WriteDatabase(
             db, rows +
                     "INSERT INTO message (_id, chat_row_id, from_me, key_id, timestamp,"
                     " received_timestamp, message_type, text_data, sender_jid_row_id, sort_id)"
                     " VALUES (5, 'chat', 'maybe', x'00', 'noon', x'ff', 'text', x'00ff00', 'one',"
                     " 'first');"
                     "INSERT INTO message_media (message_row_id, chat_row_id, file_path,"
                     " file_length, media_key_timestamp, width, height, mime_type, media_name,"
                     " transferred) VALUES (5, 'chat', x'2e2e2f00', 'big', 'now', 'w', x'01',"
                     " 7, x'00', 'yes');"
                     "INSERT INTO message_media (message_row_id, chat_row_id, file_path)"
                     " VALUES (6, 1, '../../../etc/passwd');");
       }},
      {"huge text values",
       [&] {
         // One message whose text is 5,000,000 'z' characters.
         WriteDatabase(db, rows +
                               "INSERT INTO message (chat_row_id, from_me, key_id, text_data)"
                               " VALUES (1, 0, 'K', printf('%.5000000c', 'z'));");
       }},
      {"views named like the tables",
       [&] {
         fs::create_directories(db.parent_path());
         sqlite3* handle = nullptr;
         ASSERT_EQ(sqlite3_open(db.string().c_str(), &handle), SQLITE_OK);
         // jid has no real columns; chat selects from a dropped table; message reads an empty
         // table; message_media is a 10-row recursive query. The trigger aborts any insert made
         // through the message view.
         EXPECT_EQ(sqlite3_exec(handle,
                                "CREATE VIEW jid AS SELECT 1 AS unused;"
                                "CREATE TABLE gone (x);"
                                "CREATE VIEW chat AS SELECT * FROM gone;"
                                "DROP TABLE gone;"
                                "CREATE TABLE base (x);"
                                "CREATE VIEW message AS SELECT x AS _id FROM base;"
                                "CREATE VIEW message_media AS WITH RECURSIVE r(i) AS"
                                " (SELECT 1 UNION ALL SELECT i + 1 FROM r LIMIT 10)"
                                " SELECT i AS message_row_id FROM r;"
                                "CREATE TRIGGER message_trigger INSTEAD OF INSERT ON message"
                                " BEGIN SELECT RAISE(ABORT, 'no'); END;",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(handle);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    // The backup folder is rebuilt before each case, so a directory or file left by the previous
    // case cannot change this one.
    fs::remove_all(backup.Path());
    fs::create_directories(backup.Path());
    c.make();
    // The directory case has no file size; 0 is recorded and the size check below is skipped.
    const auto before = fs::is_regular_file(db) ? fs::file_size(db) : 0;
    RegisteredTask task;
    Send(kScan, task.Id(),
         "{\"backupDir\":\"" + backup.Dir() + "\",\"dbPath\":\"" + db.string() + "\"}");
    std::vector<RecordedResult> results = phone_.Results();
    // Whatever the database is, the stream must end with the same two answers: an envelope with
    // status 1 and an empty object, then a status reply with status 1 and error code 0.
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[results.size() - 2].json, Envelope(0, 0, 1, kScan, 0, "{}"));
    EXPECT_EQ(results.back().json, StatusReply(kScan, 1, 0));
    // Every answer, progress envelopes included, must parse as a JSON object.
    for (const RecordedResult& r : results) {
      rapidjson::Document parsed = ParseJson(r.json);
      EXPECT_TRUE(parsed.IsObject());
    }
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    // Read only: the file is as it was.
    if (fs::is_regular_file(db)) {
      EXPECT_EQ(fs::file_size(db), before);
    }
  }
}

// The description names the database through its device id; a device id that leads out of the
// backup folder finds nothing there and the stream still ends normally.
TEST_F(BackendBusTest, ScanWithACraftedDeviceIdStaysWellFormed) {
  TempFolder backup;
  // Two ids lead out of the folder, one carries a quote, and one is 5000 characters long.
  const std::string ids[] = {"../../../../../../etc", "/etc", "a\"b", std::string(5000, 'd')};
  for (const std::string& id : ids) {
    // Only the first 40 characters go into the trace, so the long id does not flood failure
    // messages.
    SCOPED_TRACE(id.substr(0, 40));
    phone_.Clear();
    WriteFile(backup.Path() / "Device.json",
              "{\"deviceId\":\"" + (id == "a\"b" ? std::string("a\\\"b") : id) + "\"}");
    RegisteredTask task;
    // No dbPath is given, so the database location comes from the description's device id.
    Send(kScan, task.Id(), "{\"backupDir\":\"" + backup.Dir() + "\"}");
    std::vector<RecordedResult> results = phone_.Results();
    ASSERT_FALSE(results.empty());
    for (const RecordedResult& r : results)
      EXPECT_TRUE(ParseJson(r.json).IsObject());
    rapidjson::Document last = ParseJson(results.back().json);
    // The final answer must be at stage 0 and must not have status 2.
    EXPECT_EQ(last["stage"].GetInt(), 0);
    EXPECT_NE(last["status"].GetInt(), 2);
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
  }
}

// ---- Encrypted backups through the real decrypter ----------------------------------------------

constexpr char kGoodKey[] = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
// Two different 64-character hex keys. Data encrypted with kGoodKey and decrypted with kOtherKey
// goes down the wrong-key path.
constexpr char kOtherKey[] = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder. Only regular files are recorded; directories are not.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = ReadBytes(entry.path());
  }
  return files;
}

// The phone serves `served_` as "msgstore.db.crypt15" from the first root and has nothing else;
// the decrypter line is run for real.
class EncryptedBackupTest : public BackendBusTest {
 protected:
  void SetUp() override {
    BackendBusTest::SetUp();
    // The model query gets a fixed answer.
    phone_.adbOutput["shell getprop ro.product.model"] = "Pixel 7\n";
    // Every adb argument other than the database pull gets an error text in place of a listing or
    // file.
    phone_.adbHook = [this](const std::string& argument) -> std::optional<std::string> {
      const std::string databasePull =
          "pull sdcard/Android/media/com.whatsapp/WhatsApp/Databases/msgstore.db.crypt15 \"";
      if (argument.rfind(databasePull, 0) != 0)
        return std::string("adb: error: remote object 'x' does not exist\n");
      // The pull argument ends with the quoted local path. For example, pull
      // .../msgstore.db.crypt15 "/t/R58M123/Databases/msgstore.db.crypt15" leaves the path once
      // the closing quote is popped.
      std::string local = argument.substr(databasePull.size());
      local.pop_back();
      // Overwriting lets a second backup into the same folder pull again.
      fs::copy_file(served_, local, fs::copy_options::overwrite_existing);
      return std::string("1 file pulled\n");
    };
    // "<program> - \"<in>\" \"<out>\"" with the key on standard input, run as the answering
    // module would run it.
    phone_.execHook = [](const std::string& line,
                         const std::string& standardInput) -> std::optional<std::string> {
      // The line is cut at its first two spaces and then at four quotes. For example, dec -
      // "/a/in" "/b/out" gives the arguments dec, -, /a/in and /b/out.
      const size_t space = line.find(' ');
      const size_t keyEnd = line.find(' ', space + 1);
      const size_t inOpen = line.find('"', keyEnd);
      const size_t inClose = line.find('"', inOpen + 1);
      const size_t outOpen = line.find('"', inClose + 1);
      const size_t outClose = line.find('"', outOpen + 1);
      // A line without a closing quote for the output path is not run.
      if (outClose == std::string::npos)
        return std::nullopt;
      BASProcessOptions options;
      // The key reaches the program only on its standard input, never in its arguments.
      options.standardInput = standardInput;
      BASProcessResult run =
          BASProcess::Run({line.substr(0, space), line.substr(space + 1, keyEnd - space - 1),
                           line.substr(inOpen + 1, inClose - inOpen - 1),
                           line.substr(outOpen + 1, outClose - outOpen - 1)},
                          options);
      if (!run.started)
        return std::nullopt;
      // The program's own output is the answer, so the decrypter's messages reach the backend.
      return run.output;
    };
    plain_ = work_.Path() / "plain.db";
    msgstore_fixture::FixtureOptions options;
    // Two chats of five messages each, with no media, keep the encrypted fixture small.
    options.chats = 2;
    options.messagesPerChat = 5;
    options.mediaShare = 0;
    msgstore_fixture::WriteFixture(plain_, options);
    good_ = Encrypt(kGoodKey, "good.crypt15");
  }

  // Runs the CRYPT15_ENCODE program with the key, the plain fixture and the output path, and
  // expects exit code 0.
  fs::path Encrypt(const char* key, const std::string& name) {
    const fs::path out = work_.Path() / name;
    BASProcessResult run = BASProcess::Run({CRYPT15_ENCODE, key, plain_.string(), out.string()});
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    return out;
  }

  // Runs one backup of kSerial into dir with the given key, and returns every answer it produced.
  std::vector<RecordedResult> Backup(const std::string& dir, const char* key) {
    phone_.Clear();
    RegisteredTask task;
    Send(kDoOne, task.Id(),
         std::string("{\"deviceId\":\"") + kSerial + "\",\"backupDir\":\"" + dir + "\",\"key\":\"" +
             key + "\"}");
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    return phone_.Results();
  }

  TempFolder work_;
  fs::path plain_;
  fs::path good_;
  // The file the pull hook copies. Each test must set it before calling Backup.
  fs::path served_;
};

TEST_F(EncryptedBackupTest, BadBackupFailsAtDecryptionAndKeepsTheEarlierBackup) {
  TempFolder backup;
  const std::string dir = backup.Dir();
  // A first backup with the good file and key must succeed. Its decrypted database must equal the
  // plain fixture byte for byte.
  served_ = good_;
  std::vector<RecordedResult> first = Backup(dir, kGoodKey);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.back().json, StatusReply(kDoOne, 1, 0));
  const fs::path database = backup.Path() / kSerial / "Databases" / "msgstore.db";
  ASSERT_EQ(ReadBytes(database), ReadBytes(plain_));
  ASSERT_TRUE(fs::exists(backup.Path() / "Device.json"));
  // The state every failed backup below must leave untouched.
  std::map<std::string, std::string> before = Snapshot(backup.Path());

  const std::string good = ReadBytes(good_);
  std::string flippedTag = good;
  flippedTag[flippedTag.size() - 20] ^= 0x01;  // inside the tag, before the MD5
  std::string flippedBody = good;
  // Flipping a byte in the middle changes the cipher text but not the tag or checksum positions
  // near the end.
  flippedBody[good.size() / 2] ^= 0x40;
  std::string flippedChecksum = good;
  flippedChecksum[good.size() - 1] ^= 0x01;  // the MD5 after the tag
  constexpr char kNotZlib[] =
      "the decrypted data is not a zlib stream: wrong key, or the file is damaged";
  constexpr char kTagMismatch[] =
      "the authentication tag does not match: wrong key, or the file is damaged";
  struct Case {
    const char* name;
    std::string bytes;  // served file
    const char* key;
    const char* reason;  // the decrypter's own, as the log must carry it
  };
  // Each case pairs the served bytes and key with the reason the decrypter must report for them.
  const Case cases[] = {
      {"wrong key", good, kOtherKey, kNotZlib},
      {"wrong tag", flippedTag, kGoodKey, kTagMismatch},
      {"wrong checksum", flippedChecksum, kGoodKey,
       "the MD5 checksum of the file does not match: the file is damaged"},
      {"flipped byte in the cipher text", flippedBody, kGoodKey, kNotZlib},
      {"truncated", good.substr(0, good.size() / 2), kGoodKey, kTagMismatch},
      {"header only", good.substr(0, 40), kGoodKey, "the file ends inside its prefix"},
      {"empty file", "", kGoodKey, "the file ends inside its prefix"},
      {"a plain database, not encrypted", ReadBytes(plain_), kGoodKey,
       "the file does not start with a backup prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes its bytes to the same file, which the hook then serves.
    served_ = work_.Path() / "served.crypt15";
    WriteFile(served_, c.bytes);
    // Collects log records for this case only.
    LogCapture log;
    std::vector<RecordedResult> results = Backup(dir, c.key);
    // Exactly two answers: one progress envelope, then a status reply with status 6 and error code
    // 6.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].json, Envelope(1, 4, 2, kDoOne, 0, "{}"));
    EXPECT_EQ(results[1].json, StatusReply(kDoOne, 6, 6));
    // The real decrypter's reason reaches the log through the program's answer; its command
    // line, with the key, does not.
    EXPECT_EQ(log.Texts(google::GLOG_ERROR),
              std::vector<std::string>{std::string("backup of device ") + kSerial + " into " + dir +
                                       " failed while decrypting sdcard/Android/media/"
                                       "com.whatsapp/WhatsApp/Databases/msgstore.db.crypt15: " +
                                       c.reason});
    // No record may contain the key that was sent, in any form that matches it as a substring.
    for (const LogCapture::Record& record : log.Records())
      EXPECT_EQ(record.text.find(c.key), std::string::npos) << record.text;
    // The earlier backup is as it was, apart from the encrypted file the failed run pulled.
    std::map<std::string, std::string> after = Snapshot(backup.Path());
    const std::string pulled = std::string(kSerial) + "/Databases/msgstore.db.crypt15";
    // The failed run did leave its pulled encrypted file, holding the served bytes.
    EXPECT_EQ(after[pulled], c.bytes);
    // Setting that one entry back to its earlier value lets the map comparison check every other
    // file, and catch any file the failed run left behind.
    after[pulled] = before[pulled];
    EXPECT_TRUE(after == before) << "files changed or left behind";
  }
}

// ---- adb output ------------------------------------------------------------------------------

std::string Listing(const char* root) {
  // For example, a root of X/ gives shell "ls -l 'X/Databases'".
  return std::string("shell \"ls -l '") + root + "Databases'\"";
}

TEST_F(BackendBusTest, BackupProbeReadsHostileListings) {
  // Only the first root gets the hostile listing; the second always answers "total 0".
  const char* const roots[] = {"sdcard/Android/media/com.whatsapp/WhatsApp/", "sdcard/WhatsApp/"};
  std::string big;
  // The listing lines name .crypt14 files only. The loop stops once the text reaches at least 20
  // MiB.
  big.reserve(20 * 1024 * 1024 + 100);
  while (big.size() < 20 * 1024 * 1024)
    big += "-rw-rw---- 1 u0_a1 media_rw 300 2024-05-01 10:22 msgstore-2024-05-01.1.db.crypt14\n";
  struct Case {
    const char* name;
    std::string first;
    int errorCode;
  };
  // Error code 0 whenever ".crypt15" appears anywhere in the text: at the end of 20 MiB, after NUL
  // bytes, or inside a longer name. Otherwise the code is 1.
  const Case cases[] = {
      {"20 MB without a .crypt15 name", big, 1},
      {"20 MB with a .crypt15 name at the very end", big + "msgstore.db.crypt15", 0},
      {"NUL bytes before the name", std::string("total 1\n\0\0\0msgstore.db.crypt15\n", 31), 0},
      {"NUL bytes only", std::string(1000, '\0'), 1},
      {".crypt15 inside a longer name", "msgstore.db.crypt15.old\n", 0},
      {"binary noise", std::string("\xff\xfe\x00\x01\r\r\n\t", 8), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    phone_.adbOutput[Listing(roots[0])] = c.first;
    phone_.adbOutput[Listing(roots[1])] = "total 0\n";
    RegisteredTask task;
    Send(kHave, task.Id(), std::string("{\"deviceId\":\"") + kSerial + "\"}");
    // A single status reply, whatever the size or bytes of the listing.
    EXPECT_EQ(OnlyResult().json, StatusReply(kHave, 1, c.errorCode));
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
  }
}

// The answer depends only on whether anything but blanks is left of the output.
TEST_F(BackendBusTest, PackageProbeReadsHostileOutput) {
  const std::string probe = "shell \"pm list package | grep 'com.whatsapp'\"";
  std::string big;
  // About 20 MiB of lines, each of which matches the package probe.
  while (big.size() < 20 * 1024 * 1024)
    big += "package:com.whatsapp.w4b\n";
  struct Case {
    const char* name;
    std::string output;
    int errorCode;
  };
  // NUL and binary bytes count as something left, so they give error code 0. Only newlines and
  // spaces give 1.
  const Case cases[] = {
      {"20 MB of matching package names", big, 0},
      {"20 MB of blanks", std::string(20 * 1024 * 1024, '\n') + std::string(1000, ' '), 1},
      {"NUL bytes", std::string(4096, '\0'), 0},
      {"binary", std::string("\x80\x81\xfe\xff\x00\x7f", 6), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    phone_.adbOutput[probe] = c.output;
    RegisteredTask task;
    Send(kInstalled, task.Id(), std::string("{\"deviceId\":\"") + kSerial + "\"}");
    EXPECT_EQ(OnlyResult().json, StatusReply(kInstalled, 1, c.errorCode));
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
  }
}

// ---- OCR text --------------------------------------------------------------------------------

class HostileOcrTest : public BackendBusTest {
 protected:
  void SetUp() override {
    BackendBusTest::SetUp();
    // The install folder points at a temporary folder for this test, and TearDown clears it again.
    BASUtilityApp::SetProductInstallDir(BASUtilityString::ToWide(product_.Dir()).c_str());
    picture_ = pictures_.Dir() + "64DigitKey.png";
    // The picture only has to exist; its three bytes are never read as an image here.
    WriteFile(picture_, "png");
  }
  void TearDown() override {
    BASUtilityApp::SetProductInstallDir(nullptr);
    BackendBusTest::TearDown();
  }
  TempFolder product_;
  TempFolder pictures_;
  std::string picture_;
};

TEST_F(HostileOcrTest, HostileTextGivesAnAnswerAndKeepsThePicture) {
  // Lines of three 4-character groups, never a full line of four, repeated to 4 MiB.
  std::string groups;
  while (groups.size() < 4 * 1024 * 1024)
    groups += "3f1a 9c04 b7e2\n";
  std::string binary;
  // Stepping by 7, which has no common factor with 256, passes through every byte value, NUL
  // included, in each run of 256 bytes.
  for (int i = 0; binary.size() < 1024 * 1024; ++i)
    binary += static_cast<char>(i * 7);
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> key;  // nullopt: no key, any non-empty value: that key
  };
  // A key is found only on a line of four groups, which come back joined. For example, "3f1a 9c04
  // b7e2 5d68" gives "3f1a9c04b7e25d68".
  const Case cases[] = {
      {"16 MB of one long non-blank run", std::string(16 * 1024 * 1024, 'a'), std::nullopt},
      {"many partial groups", groups, std::nullopt},
      {"binary", binary, std::nullopt},
      {"NUL bytes around a key line",
       std::string("\0\0", 2) + "3f1a 9c04 b7e2 5d68\n" + std::string("\0", 1), "3f1a9c04b7e25d68"},
      {"huge text then a key line", std::string(8 * 1024 * 1024, ' ') + "\n0123 4567 89ab cdef\n",
       "0123456789abcdef"},
  };
  // Whatever line it is given, the exec hook writes the case's text to this file and answers with
  // empty output.
  const std::string textFile = picture_ + ".txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    const std::string text = c.text;
    // The capture is by value ([=]), so the hook keeps its own copies of the file name and the
    // text.
    phone_.execHook = [=](const std::string&, const std::string&) -> std::optional<std::string> {
      WriteFile(textFile, text);
      return "";
    };
    RegisteredTask task;
    Send(kOcr, task.Id(), "{\"path\":\"" + picture_ + "\"}");
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    const std::string json = OnlyResult().json;
    if (c.key) {
      EXPECT_EQ(json, Envelope(0, 0, 1, kOcr, 0, "{\"key\":\"" + *c.key + "\"}"));
    } else {
      // Without a key line, the answer is an envelope with status 6 and a null result.
      EXPECT_EQ(json, Envelope(0, 0, 6, kOcr, 0, "null"));
    }
    // The picture stays in place after every case, whether or not a key was found.
    EXPECT_TRUE(fs::exists(picture_));
  }
}

}  // namespace
}  // namespace fernhook_test
