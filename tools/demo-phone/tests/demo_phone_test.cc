// Tests of the demo phone that the build generates: its files, its encrypted backup against the
// product's decrypter, its media against independent decoders, its content, and that the
// generator gives the same result on every run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media_checks.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using demo_phone_test::MediaCheck;

const fs::path kPhoneDir = DEMO_PHONE_DIR;
const fs::path kPlainDir = DEMO_PHONE_PLAIN_DIR;
const fs::path kKeyFile = DEMO_PHONE_KEY_FILE;
const fs::path kWhatsApp = kPhoneDir / "root/sdcard/Android/media/com.whatsapp/WhatsApp";

const char* const kCompanions[] = {
    "backup_settings.json", "chatsettingsbackup.db", "commerce_backup.db", "stickers.db", "wa.db",
    "wallpapers.backup"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string DemoKey() {
  std::string key = ReadFile(kKeyFile);
  if (!key.empty() && key.back() == '\n')
    key.pop_back();
  return key;
}

struct ProcessResult {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs a program to completion with both output streams captured in a file.
ProcessResult RunProcess(const std::vector<std::string>& argv, const fs::path& workDir) {
  const fs::path log = workDir / "process-output.txt";
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProcessResult result;
  if (error != 0) {
    result.output = std::string("posix_spawn: ") + std::strerror(error);
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFile(log);
  return result;
}

// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("demo-phone-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Read-only SQLite access for the checks; every value comes back as text (NULL: nullopt).
class Database {
 public:
  explicit Database(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
  ~Database() { sqlite3_close(db_); }

  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> Query(const std::string& sql) {
    std::vector<Row> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row.push_back(text ? std::optional<std::string>(text) : std::nullopt);
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  long long Number(const std::string& sql) {
    const auto rows = Query(sql);
    return rows.empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- The files ----

TEST(DemoPhoneFiles, EveryExpectedFileIsThere) {
  std::vector<fs::path> expected = {kPhoneDir / "phone.json", kPhoneDir / "screen.png",
                                    kWhatsApp / "Databases/msgstore.db.crypt15",
                                    kPlainDir / "msgstore.db"};
  for (const char* name : kCompanions) {
    expected.push_back(kWhatsApp / "Backups" / (std::string(name) + ".crypt15"));
    expected.push_back(kPlainDir / name);
  }
  for (const fs::path& path : expected) {
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    if (fs::is_regular_file(path)) {
      EXPECT_GT(fs::file_size(path), 0u) << path;
    }
  }
  // The old layout's folder is absent: this phone keeps its backup in the modern place only.
  EXPECT_FALSE(fs::exists(kPhoneDir / "root/sdcard/WhatsApp"));
}

TEST(DemoPhoneFiles, KeyIsKeptOutsideTheProductInClear) {
  const std::string key = DemoKey();
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  // The key file lives in the build folder, not under the demo.
  const fs::path demo = kPhoneDir.parent_path();
  EXPECT_NE(fs::weakly_canonical(kKeyFile).string().rfind(fs::weakly_canonical(demo).string(), 0),
            0u);
  // No file of the demo holds the key as text, neither whole nor in the groups of four the
  // screen shows (the screen image is the one place it may be seen, as pixels).
  std::string upper = key;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string grouped;
  for (size_t i = 0; i < key.size(); i += 4)
    grouped += (i ? " " : "") + key.substr(i, 4);
  for (const auto& entry : fs::recursive_directory_iterator(demo)) {
    if (!entry.is_regular_file())
      continue;
    const std::string content = ReadFile(entry.path());
    for (const std::string& form : {key, upper, grouped})
      EXPECT_EQ(content.find(form), std::string::npos) << entry.path() << " holds the key";
  }
}

TEST(DemoPhoneFiles, PhoneJsonDescribesAPixel7WithWhatsApp) {
  rapidjson::Document doc;
  const std::string text = ReadFile(kPhoneDir / "phone.json");
  ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError());
  ASSERT_TRUE(doc.IsObject());

  const struct {
    const char* name;
    const char* value;
  } properties[] = {{"ro.product.model", "Pixel 7"}, {"ro.product.brand", "google"},
                    {"net.bt.name", "Pixel 7"},      {"ro.build.version.release", "14"},
                    {"ro.build.version.sdk", "34"},  {"ro.product.name", "panther"},
                    {"ro.product.device", "panther"}};
  ASSERT_TRUE(doc.HasMember("properties") && doc["properties"].IsObject());
  for (const auto& p : properties) {
    ASSERT_TRUE(doc["properties"].HasMember(p.name)) << p.name;
    EXPECT_STREQ(doc["properties"][p.name].GetString(), p.value) << p.name;
  }

  ASSERT_TRUE(doc.HasMember("packages") && doc["packages"].IsArray());
  std::set<std::string> packages;
  for (const auto& p : doc["packages"].GetArray())
    packages.insert(p.GetString());
  EXPECT_EQ(packages.size(), doc["packages"].Size()) << "a package listed twice";
  EXPECT_TRUE(packages.count("com.whatsapp"));
  EXPECT_TRUE(packages.count("com.google.android.gms"));
  EXPECT_GE(packages.size(), 12u);

  ASSERT_TRUE(doc.HasMember("dumpsys") && doc["dumpsys"].HasMember("com.whatsapp"));
  const std::string dumpsys = doc["dumpsys"]["com.whatsapp"].GetString();
  EXPECT_NE(dumpsys.find("\n    versionName=2.24.9.78\n"), std::string::npos) << dumpsys;
  EXPECT_EQ(dumpsys.rfind("Packages:\n  Package [com.whatsapp] (", 0), 0u);

  // The screen is a phone-sized PNG.
  ASSERT_TRUE(doc.HasMember("screen"));
  const std::string png = ReadFile(kPhoneDir / doc["screen"].GetString());
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  const auto be32 = [&](size_t at) {
    return (unsigned(std::uint8_t(png[at])) << 24) | (unsigned(std::uint8_t(png[at + 1])) << 16) |
           (unsigned(std::uint8_t(png[at + 2])) << 8) | unsigned(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 1080u);
  EXPECT_EQ(be32(20), 2400u);
}

// ---- The backup against the product's decrypter ----

class DemoPhoneDecrypt : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(DemoPhoneDecrypt, VarnelRestoresEveryDatabaseExactly) {
  struct Case {
    fs::path encrypted;
    fs::path plain;
  };
  std::vector<Case> cases = {
      {kWhatsApp / "Databases/msgstore.db.crypt15", kPlainDir / "msgstore.db"}};
  // The decrypter accepts SQLite and ZIP payloads; backup_settings.json is neither, and the
  // product never decrypts it.
  for (const char* name : kCompanions) {
    if (std::string(name) != "backup_settings.json")
      cases.push_back({kWhatsApp / "Backups" / (std::string(name) + ".crypt15"), kPlainDir / name});
  }
  for (const Case& c : cases) {
    const fs::path out = dir_.path() / c.plain.filename();
    const ProcessResult r =
        RunProcess({VARNEL_PROGRAM, DemoKey(), c.encrypted.string(), out.string()}, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << c.encrypted << "\n" << r.output;
    EXPECT_EQ(r.output.find("Decryption not successful"), std::string::npos) << r.output;
    EXPECT_TRUE(ReadFile(out) == ReadFile(c.plain)) << c.encrypted << " differs from " << c.plain;
  }
}

TEST_F(DemoPhoneDecrypt, AnotherKeyDoesNotOpenTheBackup) {
  std::string wrong = DemoKey();
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const fs::path out = dir_.path() / "msgstore.db";
  const ProcessResult r = RunProcess(
      {VARNEL_PROGRAM, wrong, (kWhatsApp / "Databases/msgstore.db.crypt15").string(), out.string()},
      dir_.path());
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("Decryption not successful"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(out));
}

// ---- The media ----

struct MediaRow {
  std::string messageId;
  std::string path;
  std::string mime;
  long long length = 0;
  long long width = 0;
  long long height = 0;
  long long duration = 0;
  long long messageType = 0;
  long long fromMe = 0;
  long long timestampMs = 0;
};

std::vector<MediaRow> ReadMedia() {
  Database db(kPlainDir / "msgstore.db");
  std::vector<MediaRow> out;
  for (const auto& row :
       db.Query("SELECT mm.message_row_id, mm.file_path, mm.mime_type, mm.file_length, "
                "coalesce(mm.width, 0), coalesce(mm.height, 0), coalesce(mm.media_duration, 0), "
                "m.message_type, m.from_me, m.timestamp FROM message_media mm "
                "JOIN message m ON m._id = mm.message_row_id WHERE mm.file_path IS NOT NULL")) {
    MediaRow r;
    r.messageId = row[0].value_or("");
    r.path = row[1].value_or("");
    r.mime = row[2].value_or("");
    r.length = std::stoll(row[3].value_or("-1"));
    r.width = std::stoll(*row[4]);
    r.height = std::stoll(*row[5]);
    r.duration = std::stoll(*row[6]);
    r.messageType = std::stoll(row[7].value_or("-1"));
    r.fromMe = std::stoll(row[8].value_or("-1"));
    r.timestampMs = std::stoll(row[9].value_or("0"));
    out.push_back(r);
  }
  return out;
}

std::string DayStamp(long long ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof(out), "%Y%m%d", &tm);
  return out;
}

TEST(DemoPhoneMedia, EveryReferencedFileIsOnThePhoneAndOfItsKind) {
  const std::vector<MediaRow> media = ReadMedia();
  struct Kind {
    const char* mime;
    long long messageType;
    std::string magic;
    size_t magicOffset;
    std::regex name;  // the path as the phone names it; group 1 is the day
    bool sentFolder;  // own files go to a "Sent" folder
    size_t minimum;   // at least this many items of the kind
  };
  const Kind kinds[] = {
      {"image/jpeg", 1, "\xff\xd8\xff", 0,
       std::regex(R"(Media/WhatsApp Images/(?:Sent/)?IMG-(\d{8})-WA\d{4}\.jpg)"), true, 30},
      {"audio/ogg; codecs=opus", 2, "OggS", 0,
       std::regex(R"(Media/WhatsApp Voice Notes/\d{6}/PTT-(\d{8})-WA\d{4}\.opus)"), false, 10},
      {"video/mp4", 3, "ftyp", 4,
       std::regex(R"(Media/WhatsApp Video/(?:Sent/)?VID-(\d{8})-WA\d{4}\.mp4)"), true, 1},
      {"application/pdf", 9, "%PDF-", 0,
       std::regex(R"(Media/WhatsApp Documents/(?:Sent/)?()[^/]+\.pdf)"), true, 3},
  };
  std::map<std::string, size_t> seen;
  std::set<fs::path> referenced;
  for (const MediaRow& m : media) {
    SCOPED_TRACE(m.path);
    const Kind* kind = nullptr;
    for (const Kind& k : kinds) {
      if (m.mime == k.mime)
        kind = &k;
    }
    ASSERT_NE(kind, nullptr) << "unexpected mime type " << m.mime;
    ++seen[m.mime];
    EXPECT_EQ(m.messageType, kind->messageType);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(m.path, match, kind->name));
    if (match[1].length() > 0) {
      EXPECT_EQ(match[1].str(), DayStamp(m.timestampMs)) << "named after another day";
    }
    EXPECT_EQ(m.path.find("/Sent/") != std::string::npos, kind->sentFolder && m.fromMe == 1);

    const fs::path file = kWhatsApp / m.path;
    referenced.insert(file);
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(static_cast<long long>(fs::file_size(file)), m.length);
    const std::string head = ReadFile(file).substr(0, 64);
    EXPECT_EQ(head.substr(kind->magicOffset, kind->magic.size()), kind->magic);
  }
  for (const Kind& k : kinds)
    EXPECT_GE(seen[k.mime], k.minimum) << k.mime;
  // Nothing else lies in the media folder: every file there belongs to a message.
  for (const auto& entry : fs::recursive_directory_iterator(kWhatsApp / "Media")) {
    if (entry.is_regular_file()) {
      EXPECT_TRUE(referenced.count(entry.path())) << entry.path() << " belongs to no message";
    }
  }
}

TEST(DemoPhoneMedia, EveryFileDecodesAsWhatTheDatabaseSays) {
  for (const MediaRow& m : ReadMedia()) {
    SCOPED_TRACE(m.path);
    const std::string bytes = ReadFile(kWhatsApp / m.path);
    if (m.mime == "image/jpeg") {
      const MediaCheck c = demo_phone_test::CheckJpeg(bytes);
      ASSERT_EQ(c.error, "");
      EXPECT_EQ(c.width, m.width);
      EXPECT_EQ(c.height, m.height);
    } else if (m.mime == "audio/ogg; codecs=opus") {
      const MediaCheck c = demo_phone_test::CheckOggOpus(bytes);
      ASSERT_EQ(c.error, "");
      EXPECT_NEAR(c.seconds, static_cast<double>(m.duration), 0.51);
    } else if (m.mime == "video/mp4") {
      const MediaCheck c = demo_phone_test::CheckMp4(bytes);
      ASSERT_EQ(c.error, "");
      EXPECT_EQ(c.width, m.width);
      EXPECT_EQ(c.height, m.height);
      EXPECT_NEAR(c.seconds, static_cast<double>(m.duration), 0.51);
    } else if (m.mime == "application/pdf") {
      EXPECT_EQ(demo_phone_test::CheckPdf(bytes).error, "");
    }
  }
}

// The checks above must be able to fail: each rejects a damaged copy of a real file.
TEST(DemoPhoneMedia, ChecksRejectDamagedFiles) {
  std::map<std::string, std::string> sample;
  for (const MediaRow& m : ReadMedia()) {
    if (!sample.count(m.mime))
      sample[m.mime] = ReadFile(kWhatsApp / m.path);
  }
  // Damage in the middle of the coded data where the check sees it; damage to the structure
  // where it only parses.
  const auto flipMiddle = [](std::string& b) {
    b[b.size() / 3] ^= 0x5a;
    b[b.size() / 3 + 1] ^= 0xa5;
  };
  struct Case {
    const char* mime;
    MediaCheck (*check)(const std::string&);
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      // libjpeg decodes flipped entropy-coded bits without complaint: end the image at the
      // start of its scan instead.
      {"image/jpeg", demo_phone_test::CheckJpeg,
       [](std::string& b) { b[b.find("\xff\xda") + 1] = '\xd9'; }},
      {"audio/ogg; codecs=opus", demo_phone_test::CheckOggOpus, flipMiddle},
      {"video/mp4", demo_phone_test::CheckMp4,
       [](std::string& b) { b[b.find("stsz") + 4 + 12 + 3] ^= 0x01; }},  // first sample size
      {"application/pdf", demo_phone_test::CheckPdf,
       [](std::string& b) { b.replace(b.find("xref\n"), 4, "xreg"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    ASSERT_TRUE(sample.count(c.mime));
    const std::string& good = sample[c.mime];
    ASSERT_EQ(c.check(good).error, "");
    EXPECT_NE(c.check(good.substr(0, good.size() / 2)).error, "") << "half a file passed";
    std::string damaged = good;
    c.damage(damaged);
    EXPECT_NE(c.check(damaged).error, "") << "a damaged file passed";
  }
}

// ---- The content ----

TEST(DemoPhoneContent, ChatsAndMessagesLookLikeARealPhone) {
  Database db(kPlainDir / "msgstore.db");
  // Chats as the export sees them: visible, with a creation time and a jid that is no status.
  const std::string visible =
      "FROM chat c JOIN jid j ON j._id = c.jid_row_id WHERE c.hidden != 1 AND "
      "c.created_timestamp IS NOT NULL AND j.raw_string NOT LIKE 'status@%' ";
  const long long chats = db.Number("SELECT count(*) " + visible);
  const long long groups = db.Number("SELECT count(*) " + visible + "AND j.type = 1");
  EXPECT_GE(chats, 24);
  EXPECT_LE(chats, 60);
  EXPECT_GE(groups, 6);
  EXPECT_GE(chats - groups, 12);
  EXPECT_EQ(db.Number("SELECT count(*) FROM chat c JOIN jid j ON j._id = c.jid_row_id "
                      "WHERE j.type = 1 AND (c.subject IS NULL OR c.subject = '')"),
            0);
  EXPECT_EQ(db.Number("SELECT count(*) FROM (SELECT c._id FROM chat c LEFT JOIN message m ON "
                      "m.chat_row_id = c._id GROUP BY c._id HAVING count(m._id) < 5)"),
            0)
      << "a chat with fewer than five messages";

  const long long messages = db.Number("SELECT count(*) FROM message");
  EXPECT_GE(messages, 2000);
  EXPECT_LE(messages, 6000);
  const struct {
    const char* what;
    const char* sql;
    long long minimum;
  } kinds[] = {
      {"own messages", "SELECT count(*) FROM message WHERE from_me = 1", 400},
      {"received messages", "SELECT count(*) FROM message WHERE from_me = 0", 1000},
      {"replies", "SELECT count(*) FROM message_quoted", 100},
      {"system messages", "SELECT count(*) FROM message WHERE message_type = 7", 1},
      {"deleted messages", "SELECT count(*) FROM message WHERE message_type = 15", 1},
      {"photo never downloaded",
       "SELECT count(*) FROM message_media WHERE file_path IS NULL AND transferred = 0", 1},
      {"group messages with a sender",
       "SELECT count(*) FROM message m JOIN chat c ON c._id = m.chat_row_id JOIN jid j ON "
       "j._id = c.jid_row_id JOIN jid s ON s._id = m.sender_jid_row_id WHERE j.type = 1 AND "
       "m.from_me = 0",
       800},
  };
  for (const auto& k : kinds)
    EXPECT_GE(db.Number(k.sql), k.minimum) << k.what;

  // Received group messages always name their sender; messages of one-to-one chats never do.
  EXPECT_EQ(db.Number("SELECT count(*) FROM message m JOIN chat c ON c._id = m.chat_row_id JOIN "
                      "jid j ON j._id = c.jid_row_id LEFT JOIN jid s ON s._id = "
                      "m.sender_jid_row_id WHERE j.type = 1 AND m.from_me = 0 AND s._id IS NULL"),
            0);
  EXPECT_EQ(db.Number("SELECT count(*) FROM message m JOIN chat c ON c._id = m.chat_row_id JOIN "
                      "jid j ON j._id = c.jid_row_id WHERE j.type = 0 AND m.sender_jid_row_id "
                      "!= 0"),
            0);
  // Every reply quotes a real, earlier message of its own chat.
  EXPECT_EQ(db.Number("SELECT count(*) FROM message_quoted q JOIN message r ON r._id = "
                      "q.message_row_id LEFT JOIN message o ON o.key_id = q.key_id AND "
                      "o.chat_row_id = q.chat_row_id AND o.timestamp < r.timestamp "
                      "WHERE o._id IS NULL"),
            0);
  // Row ids follow time, as on a phone that received the messages one after another.
  EXPECT_EQ(db.Number("SELECT count(*) FROM message a JOIN message b ON b._id = a._id + 1 "
                      "WHERE b.timestamp < a.timestamp"),
            0);
  // About two years of conversation.
  const long long spanDays = (db.Number("SELECT max(timestamp) FROM message") -
                              db.Number("SELECT min(timestamp) FROM message")) /
                             86400000;
  EXPECT_GE(spanDays, 600);
  EXPECT_LE(spanDays, 800);

  // Several languages and emoji, by characters each one needs.
  const struct {
    const char* what;
    const char* text;
  } languages[] = {{"German", "ß"},
                   {"Spanish", "¿"},
                   {"French", "ç"},
                   {"Portuguese", "ã"},
                   {"Polish", "ę"},
                   {"Arabic", "مبارك"},
                   {"Japanese", "ありがとう"},
                   {"emoji", "😂"},
                   {"line breaks", "\n"}};
  for (const auto& l : languages) {
    EXPECT_GE(db.Number(std::string("SELECT count(*) FROM message WHERE instr(text_data, '") +
                        l.text + "') > 0"),
              1)
        << l.what;
  }
}

TEST(DemoPhoneContent, ContactsDatabaseNamesEveryChat) {
  Database msgstore(kPlainDir / "msgstore.db");
  Database wa(kPlainDir / "wa.db");
  std::map<std::string, std::string> names;
  for (const auto& row : wa.Query("SELECT jid, display_name FROM wa_contacts"))
    names[row[0].value_or("")] = row[1].value_or("");
  const auto chats = msgstore.Query(
      "SELECT j.raw_string, j.type, c.subject FROM chat c JOIN jid j ON j._id = c.jid_row_id "
      "WHERE j.type IN (0, 1)");
  ASSERT_FALSE(chats.empty());
  for (const auto& chat : chats) {
    const std::string jid = chat[0].value_or("");
    SCOPED_TRACE(jid);
    ASSERT_TRUE(names.count(jid)) << "no contact row";
    if (*chat[1] == "1") {
      EXPECT_EQ(names[jid], chat[2].value_or("")) << "group name differs from the chat's";
    } else {
      EXPECT_FALSE(names[jid].empty());
    }
  }
  // Everybody who wrote in a group is in the address book too.
  for (const auto& row : msgstore.Query("SELECT DISTINCT s.raw_string FROM message m JOIN jid s "
                                        "ON s._id = m.sender_jid_row_id"))
    EXPECT_TRUE(names.count(row[0].value_or(""))) << *row[0];
}

// ---- The generator ----

// All files below `root` (relative path -> content), leaving out the encrypted ones, whose
// random nonces make every run's bytes new.
std::map<std::string, std::string> PlainFiles(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() != ".crypt15")
      out[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
  }
  return out;
}

class DemoPhoneGenerator : public ::testing::Test {
 protected:
  ProcessResult Generate(const fs::path& phone, const fs::path& plain, const fs::path& key) {
    return RunProcess(
        {DEMO_PHONE_PROGRAM, "--phone", phone.string(), "--plain", plain.string(), "--key-file",
         key.string(), "--encoder", CRYPT15_ENCODE_PROGRAM, "--key-screen", KEY_SCREEN_PROGRAM},
        dir_.path());
  }
  TempDir dir_;
};

// A second run, into a folder holding an earlier result, gives the build's demo byte for byte
// (the encrypted files aside), and its backup still opens with the same key.
TEST_F(DemoPhoneGenerator, RunsAgainToTheSameBytes) {
  const fs::path phone = dir_.path() / "phone";
  const fs::path plain = dir_.path() / "phone.plain";
  const fs::path key = dir_.path() / "key.txt";
  fs::create_directories(phone / "root");
  std::ofstream(phone / "phone.json") << "{}";
  std::ofstream(phone / "root/left-over.txt") << "from an earlier run";

  const ProcessResult r = Generate(phone, plain, key);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(fs::exists(phone / "root/left-over.txt")) << "the old folder was not replaced";
  EXPECT_FALSE(fs::exists(dir_.path() / "phone.partial"));
  EXPECT_FALSE(fs::exists(dir_.path() / "phone.plain.partial"));

  EXPECT_TRUE(ReadFile(plain / "msgstore.db") == ReadFile(kPlainDir / "msgstore.db"))
      << "the message database differs between two runs";
  EXPECT_TRUE(PlainFiles(plain) == PlainFiles(kPlainDir)) << "a companion file differs";
  const auto fresh = PlainFiles(phone);
  const auto built = PlainFiles(kPhoneDir);
  EXPECT_EQ(fresh.size(), built.size());
  for (const auto& [name, content] : built) {
    const auto other = fresh.find(name);
    ASSERT_NE(other, fresh.end()) << name << " missing from the second run";
    EXPECT_TRUE(other->second == content) << name << " differs between two runs";
  }
  EXPECT_EQ(ReadFile(key), ReadFile(kKeyFile));

  const fs::path out = dir_.path() / "check.db";
  const ProcessResult v = RunProcess(
      {VARNEL_PROGRAM, DemoKey(),
       (phone / "root/sdcard/Android/media/com.whatsapp/WhatsApp/Databases/msgstore.db.crypt15")
           .string(),
       out.string()},
      dir_.path());
  EXPECT_EQ(v.exitCode, 0) << v.output;
  EXPECT_TRUE(ReadFile(out) == ReadFile(plain / "msgstore.db"));
}

TEST_F(DemoPhoneGenerator, LeavesForeignFoldersAlone) {
  const fs::path phone = dir_.path() / "phone";
  fs::create_directories(phone);
  std::ofstream(phone / "notes.txt") << "not a phone";
  const ProcessResult r = Generate(phone, dir_.path() / "phone.plain", dir_.path() / "key.txt");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("not replacing"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(phone / "notes.txt"), "not a phone");
  EXPECT_FALSE(fs::exists(dir_.path() / "phone.plain"));
  EXPECT_FALSE(fs::exists(dir_.path() / "key.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "phone.partial"));
}

TEST_F(DemoPhoneGenerator, RejectsIncompleteCommandLines) {
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{}},
      {{"--phone", "p", "--plain", "q"}},
      {{"--phone", "p", "--plain", "q", "--key-file"}},
      {{"--phone", "p", "--plain", "q", "--key-file", "k", "--colour", "blue"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {DEMO_PHONE_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProcess(argv, dir_.path());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;
  }
}

}  // namespace
