// The workspace's display-free rules: the key as typed, backup folder names and the removal
// check, the advice for a phone and a backup run, and the chat model fed a real stream shape.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "advice.h"
#include "backup_folders.h"
#include "chat_model.h"
#include "key_text.h"
#include "ostrevan/fernhook_protocol.h"
#include "report/report_stream.h"
#include "report/report_writer.h"
#include "report_access.h"
#include "report_feed.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

// A 64-character key mixing lower- and upper-case hex digits in four identical 16-digit blocks, so
// once lower-cased every line of its four-line layout reads the same.
const std::string kKey = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

TEST(KeyTextTest, CountsDigitsIgnoringSpacesAndCase) {
  struct Case {
    std::string typed;
    size_t digits;
    size_t bad;
    bool complete;
  };
  // Each row checks three results together. digits counts only the hex characters kept after
  // whitespace is dropped. bad counts every other non-space character. complete is true only in
  // the rows with exactly 64 digits and no bad characters. The 65- and 63-digit rows show that
  // complete needs the exact count, not just at least 64. In the bad-character row, the 60-digit
  // prefix plus the trailing "1" gives 61 digits.
  const Case cases[] = {
      {"", 0, 0, false},
      {kKey, 64, 0, true},
      {" 0123 4567\t89AB\ncdef ", 16, 0, false},
      {kKey + "0", 65, 0, false},
      {kKey.substr(0, 63), 63, 0, false},
      // Letters past f, punctuation and a two-byte character (é) each count once.
      {kKey.substr(0, 60) + "g-é1", 61, 3, false},
      {kKey.substr(0, 32) + " " + kKey.substr(32), 64, 0, true},
  };
  for (const Case& c : cases) {
    const KeyCheck check = CheckKeyText(c.typed);
    // The typed text is streamed after each expectation so that a failing row names its input.
    EXPECT_EQ(check.digits.size(), c.digits) << c.typed;
    EXPECT_EQ(check.badCharacters, c.bad) << c.typed;
    EXPECT_EQ(check.complete(), c.complete) << c.typed;
  }
  // Digits come back lower-cased with spaces removed, so "AbC d" becomes "abcd". KeyLines and any
  // later comparison work on this normalised form.
  EXPECT_EQ(CheckKeyText("AbC d").digits, "abcd");
}

TEST(KeyTextTest, FourLinesOfFourGroups) {
  // KeyLines cuts the digits into lines of 16, each shown as four groups of four joined by single
  // spaces. The upper-case half of kKey appears lower-case here because CheckKeyText normalised it
  // first.
  const auto lines = KeyLines(CheckKeyText(kKey).digits);
  EXPECT_EQ(lines[0], "0123 4567 89ab cdef");
  EXPECT_EQ(lines[1], "0123 4567 89ab cdef");
  EXPECT_EQ(lines[3], "0123 4567 89ab cdef");
  // With 18 digits the first line is full, the second holds the two left over, and the third is
  // present but empty rather than missing.
  const auto partial = KeyLines("0123456789abcdef01");
  EXPECT_EQ(partial[0], "0123 4567 89ab cdef");
  EXPECT_EQ(partial[1], "01");
  EXPECT_EQ(partial[2], "");
  // Digits past 64 do not lengthen the fourth line. With 68 digits it still reads as digits 49 to
  // 64, so the four extra are not shown.
  EXPECT_EQ(KeyLines(CheckKeyText(kKey + "ffff").digits)[3], "0123 4567 89ab cdef");
}

TEST(BackupFoldersTest, NewFolderNamesAreOneSafeSegment) {
  struct Case {
    const char* serial;
    const char* expected;
  };
  // Each row maps a device serial to "serial_stamp". ':' and both slash kinds become '_', so the
  // result is one path segment even for "../../etc". An empty serial or a bare ".." falls back to
  // "phone". The time text passed in is compacted to digits, with a '-' between the date and time
  // parts.
  const Case cases[] = {
      {"R58M123ABC", "R58M123ABC_20261214-050211"},
      {"127.0.0.1:40123", "127.0.0.1_40123_20261214-050211"},
      {"../../etc", ".._.._etc_20261214-050211"},
      {"a/b\\c", "a_b_c_20261214-050211"},
      {"", "phone_20261214-050211"},
      {"..", "phone_20261214-050211"},
  };
  for (const Case& c : cases) {
    const std::string name = NewBackupFolderName(c.serial, "2026-12-14 05:02:11");
    EXPECT_EQ(name, c.expected) << c.serial;
    // filename() of a single-segment path equals the whole path, so this catches any separator
    // left in the name.
    EXPECT_EQ(fs::path(name).filename().string(), name);
  }
}

// A backups folder with one real backup, a folder without a description, a link to a backup
// elsewhere, a nested backup, and a backup outside the top folder.
class RemoveCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins gtest's random seed and rand(), so separate runs are unlikely to share
    // a tree. TearDown removes the whole tree.
    root_ =
        fs::temp_directory_path() /
        ("workspace-remove-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(std::rand()));
    top_ = root_ / "backups";
    MakeBackup(top_ / "phone_1");
    fs::create_directories(top_ / "no-description");
    MakeBackup(root_ / "elsewhere");
    // The link's target is a real backup with a description, so the link's verdict must come from
    // the link itself, not from anything missing at its target.
    fs::create_directory_symlink(root_ / "elsewhere", top_ / "link");
    MakeBackup(top_ / "phone_1" / "nested");
    std::ofstream(top_ / "file") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void MakeBackup(const fs::path& folder) {
    fs::create_directories(folder);
    // An empty JSON object is enough content for a folder to count as a backup here.
    // kDescriptionFile is the same constant the remove check and the export use.
    std::ofstream(folder / kDescriptionFile) << "{}";
  }

  fs::path root_;
  fs::path top_;
};

TEST_F(RemoveCheckTest, OnlyARealBackupDirectlyBelowTheTop) {
  struct Case {
    fs::path folder;
    RemoveVerdict verdict;
  };
  // A trailing separator still names phone_1 and is allowed. A nested backup, a ".." path that
  // resolves outside, a backup outside the top, and the top itself (with or without "/.") all
  // count as not directly below. A symlink, a plain file and a missing entry are all "not a
  // folder". A real folder below the top without a description gets its own verdict.
  const Case cases[] = {
      {top_ / "phone_1", RemoveVerdict::kAllowed},
      {top_ / "phone_1" / "", RemoveVerdict::kAllowed},
      {top_ / "no-description", RemoveVerdict::kNoDescription},
      {top_ / "link", RemoveVerdict::kNotAFolder},
      {top_ / "phone_1" / "nested", RemoveVerdict::kNotBelowTop},
      {top_ / "phone_1" / ".." / ".." / "elsewhere", RemoveVerdict::kNotBelowTop},
      {root_ / "elsewhere", RemoveVerdict::kNotBelowTop},
      {top_, RemoveVerdict::kNotBelowTop},
      {top_ / ".", RemoveVerdict::kNotBelowTop},
      {top_ / "file", RemoveVerdict::kNotAFolder},
      {top_ / "missing", RemoveVerdict::kNotAFolder},
  };
  for (const Case& c : cases) {
    // The top folder is passed with every call. The checks after the loop confirm that asking
    // deletes nothing, including the symlink's target.
    EXPECT_EQ(CheckRemovableBackup(top_, c.folder), c.verdict) << c.folder;
  }
  // Nothing was removed or changed by asking.
  EXPECT_TRUE(fs::exists(top_ / "phone_1" / kDescriptionFile));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / kDescriptionFile));
}

TEST(SizeTextTest, PowersOf1024) {
  // Below 1024 the value prints as whole bytes. Above that it is divided by 1024 per unit with one
  // decimal: 1536/1024 gives 1.5 KB, 12 MiB plus 300 KiB gives 12.29 rounded to 12.3 MB, and
  // exactly 2 GiB still prints "2.0 GB".
  EXPECT_EQ(SizeText(0), "0 B");
  EXPECT_EQ(SizeText(1023), "1023 B");
  EXPECT_EQ(SizeText(1536), "1.5 KB");
  EXPECT_EQ(SizeText(12ull * 1024 * 1024 + 300 * 1024), "12.3 MB");
  EXPECT_EQ(SizeText(2ull * 1024 * 1024 * 1024), "2.0 GB");
}

TEST(AdviceTest, TheStepThatMakesThePhoneUsableFirst) {
  using P = ProbeAnswer;
  struct Case {
    PhoneFacts facts;
    std::vector<std::string> advice;
    bool ready;
  };
  // Facts are a connection state followed by three probe answers. Each state other than "device"
  // gives one fixed advice key and is never ready. For a connected device, the first probe being
  // kNo gives only the install advice. In these rows, a second probe of kNo adds the services
  // advice and a third probe of kNo adds the backup advice. Ready needs all three probes to be
  // kYes.
  const Case cases[] = {
      {{"unauthorized"}, {"advice-accept-computer"}, false},
      {{"offline"}, {"advice-usb-debugging"}, false},
      {{"no permissions"}, {"advice-no-permissions"}, false},
      {{"device", P::kNo, P::kNo, P::kNo}, {"advice-install-whatsapp"}, false},
      {{"device", P::kYes, P::kNo, P::kNo}, {"advice-play-services", "advice-make-backup"}, false},
      {{"device", P::kYes, P::kYes, P::kNo}, {"advice-make-backup"}, false},
      // A probe that was not answered gives no advice, and the phone is not ready either.
      {{"device", P::kYes, P::kUnknown, P::kYes}, {}, false},
      {{"device", P::kYes, P::kYes, P::kYes}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhoneAdvice(c.facts), c.advice) << c.facts.state;
    EXPECT_EQ(PhoneReady(c.facts), c.ready) << c.facts.state;
  }
}

TEST(AdviceTest, BackupOutcomesSayWhatHappenedAndWhatNext) {
  struct Case {
    bool answered;
    int status;
    int errorCode;
    bool stopped;
    bool phoneThere;
    bool succeeded;
    const char* message;
    // Defaults to true, so rows that leave out the eighth value describe a run whose database was
    // pulled whole.
    bool databasePulled = true;
  };
  // In these rows, an absent phone outranks any backend error. A decrypt error splits into wrong
  // key or incomplete pull depending on databasePulled. stopped turns a general error into
  // cancelled. A run with no answer at all gets the generic failure.
  const Case cases[] = {
      {true, fernhook::kStatusSuccess, fernhook::kErrorNone, false, true, true, "backup-done"},
      {true, fernhook::kStatusFailed, fernhook::kErrorDecrypt, false, true, false,
       "backup-wrong-key"},
      // The same answer for a database the phone did not give whole (a cut connection).
      {true, fernhook::kStatusFailed, fernhook::kErrorDecrypt, false, true, false,
       "backup-pull-incomplete", false},
      {true, fernhook::kStatusFailed, fernhook::kErrorPullDatabase, false, true, false,
       "backup-no-backup", false},
      {true, fernhook::kStatusFailed, fernhook::kErrorReadDatabase, false, true, false,
       "backup-unreadable"},
      {true, fernhook::kStatusFailed, fernhook::kErrorGeneral, true, true, false,
       "backup-cancelled"},
      // Unplugged: whatever the backend made of it, the phone's absence is what to tell.
      {true, fernhook::kStatusFailed, fernhook::kErrorPullDatabase, false, false, false,
       "backup-phone-gone"},
      {true, fernhook::kStatusFailed, fernhook::kErrorDecrypt, false, false, false,
       "backup-phone-gone", false},
      {false, 0, 0, false, true, false, "backup-failed"},
  };
  for (const Case& c : cases) {
    const BackupOutcome outcome =
        JudgeBackup(c.answered, c.status, c.errorCode, c.stopped, c.phoneThere, c.databasePulled);
    EXPECT_EQ(outcome.succeeded, c.succeeded) << c.message;
    EXPECT_EQ(outcome.messageKey, c.message);
    // Every outcome carries a follow-up text key, success included.
    EXPECT_FALSE(outcome.nextKey.empty()) << c.message;
    // The window prepares the short text of each outcome it can get.
    EXPECT_NE(
        std::find(std::begin(kBackupOutcomeKeys), std::end(kBackupOutcomeKeys), outcome.messageKey),
        std::end(kBackupOutcomeKeys))
        << c.message;
  }
}

// Fails the current test on a syntax error but still returns the document, so a bad literal shows
// up as failed expectations further on.
rapidjson::Document Parse(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// The stream of the scan command for two chats, one of them without messages.
const char* const kStream[] = {
    R"({"stage":1,"stage_total":3,"status":2,"sub_command_type":"S","type":1,"sub_type":0,"result":{"count":2}})",
    R"({"stage":2,"stage_total":3,"status":2,"sub_command_type":"S","type":1,"sub_type":0,"result":{
        "12":{"relativePath":"Media\\WhatsApp Images\\IMG-1.jpg","format":"jpg","mine_type":"image/jpeg","title":"Beach"},
        "13":{"relativePath":"Media/WhatsApp Voice Notes/PTT-1.opus","format":"opus","mine_type":"audio/ogg; codecs=opus","title":""}}})",
    R"({"stage":3,"stage_total":3,"status":2,"sub_command_type":"S","type":1,"sub_type":0,"result":{}})",
    R"({"stage":1,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{"count":2}})",
    R"({"stage":2,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{"id":5,"name":"","jid":"4915112345678@s.whatsapp.net","message_count":3}})",
    R"({"stage":3,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":[
        {"status":0,"text":"See you at the lake","message_type":0,"is_from_me":1,"media_item":"","date":"2023-03-12 18:00:00"},
        {"member_jid":"4915112345678@s.whatsapp.net","member_push_name":"Anna","text":"","message_type":1,"is_from_me":0,"media_item":"12","date":"2023-03-13 09:41:07"},
        {"text":"","message_type":2,"is_from_me":0,"media_item":"13","date":"2023-03-15 07:00:00"}]})",
    R"({"stage":4,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{}})",
    R"({"stage":2,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{"id":6,"name":"Family","jid":"1203@g.us","message_count":0}})",
    R"({"stage":4,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{}})",
    R"({"stage":0,"stage_total":0,"status":1,"sub_command_type":"S","type":0,"sub_type":0,"result":{}})",
    R"({"stage":0,"status":1,"sub_command_type":"S","error_code":0})",
};

// Feeds every envelope in the order the backend sends them: the media map (type 1) first, then for
// each chat a header, its messages and a chat end (type 0), then the closing envelope and the
// status reply.
ChatModel StreamedModel() {
  ChatModel model;
  for (const char* text : kStream)
    model.Add(Parse(text));
  return model;
}

TEST(ChatModelTest, ChatsMessagesAndTheirMedia) {
  const ChatModel model = StreamedModel();
  // Two chats come out although the second sends no message envelope, and the closing envelopes
  // add no chat.
  ASSERT_EQ(model.chats().size(), 2u);
  const Chat& first = model.chats()[0];
  EXPECT_EQ(first.name, "4915112345678");  // no subject: the number
  EXPECT_EQ(first.jid, "4915112345678@s.whatsapp.net");
  ASSERT_EQ(first.messages.size(), 3u);
  EXPECT_TRUE(first.messages[0].fromMe);
  EXPECT_EQ(first.messages[0].media, MediaKind::kNone);
  EXPECT_EQ(first.messages[1].sender, "Anna");
  EXPECT_EQ(first.messages[1].media, MediaKind::kImage);
  // The backslashes in the stream's relative path come back as forward slashes.
  EXPECT_EQ(first.messages[1].mediaRelativePath, "Media/WhatsApp Images/IMG-1.jpg");
  EXPECT_EQ(first.messages[1].mediaTitle, "Beach");
  EXPECT_EQ(first.messages[2].media, MediaKind::kAudio);
  // last() gives the chat's final message, here the third. For the chat with no messages it gives
  // nullptr.
  EXPECT_EQ(first.last()->date, "2023-03-15 07:00:00");
  EXPECT_EQ(model.chats()[1].name, "Family");
  EXPECT_EQ(model.chats()[1].last(), nullptr);
}

// With the backup's contacts the chat and its sender are named as the phone names them; a
// contacts file that cannot be read leaves the numbers.
TEST(ChatModelTest, ContactsNameChatsAndSenders) {
  const fs::path folder =
      fs::temp_directory_path() / ("workspace-contacts-" + std::to_string(std::rand()));
  fs::create_directories(folder);
  const fs::path contacts = folder / "wa.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(contacts.string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE wa_contacts (jid TEXT, display_name TEXT, wa_name TEXT,"
                         " number TEXT);"
                         "INSERT INTO wa_contacts VALUES ('4915112345678@s.whatsapp.net',"
                         " 'Anna Berg', 'Anna', '+49 151 12345678');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    const char* name;
    std::string file;
    const char* chat;
    const char* sender;
  };
  // With contacts, both the chat title and the first message's sender become the display name
  // followed by the number in parentheses. Without a readable file, the chat keeps the jid's part
  // before '@' and the sender keeps the name pushed in the stream. The group chat keeps its own
  // subject either way.
  const Case cases[] = {
      {.name = "contacts",
       .file = contacts.string(),
       .chat = "Anna Berg (+49 151 12345678)",
       .sender = "Anna Berg (+49 151 12345678)"},
      {.name = "no file",
       .file = (folder / "none.db").string(),
       .chat = "4915112345678",
       .sender = "Anna"},
  };
  for (const Case& c : cases) {
    ChatModel model;
    // LoadContactNames on a missing file still yields a value SetContacts accepts, and names are
    // left as the stream gives them.
    model.SetContacts(LoadContactNames(c.file));
    for (const char* text : kStream)
      model.Add(Parse(text));
    ASSERT_EQ(model.chats().size(), 2u) << c.name;
    EXPECT_EQ(model.chats()[0].name, c.chat) << c.name;
    EXPECT_EQ(model.chats()[0].messages[1].sender, c.sender) << c.name;
    EXPECT_EQ(model.chats()[1].name, "Family") << c.name;
  }
  fs::remove_all(folder);
}

TEST(ChatModelTest, SearchAcrossChatsAndJumpToADate) {
  const ChatModel model = StreamedModel();
  // The search ignores case, and each hit gives a chat index and a message index. The media
  // caption is searched too. An empty query returns nothing rather than every message. The limit
  // caps the hits: "e" matches several messages but a limit of 1 returns one.
  const auto lake = model.Search("LAKE", 10);
  ASSERT_EQ(lake.size(), 1u);
  EXPECT_EQ(lake[0].chat, 0u);
  EXPECT_EQ(lake[0].message, 0u);
  EXPECT_EQ(model.Search("beach", 10).size(), 1u);  // the media's caption
  EXPECT_TRUE(model.Search("", 10).empty());
  EXPECT_TRUE(model.Search("nowhere", 10).empty());
  EXPECT_EQ(model.Search("e", 1).size(), 1u);

  // A day-only string sorts before any timestamp of that same day, so the message on that day is
  // found. A day earlier than every message gives index 0. A day later than every message gives
  // the last index, not a not-found value.
  EXPECT_EQ(model.FirstOnOrAfter(0, "2023-03-13"), 1u);
  EXPECT_EQ(model.FirstOnOrAfter(0, "2020-01-01"), 0u);
  EXPECT_EQ(model.FirstOnOrAfter(0, "2030-01-01"), 2u);
  // A chat without messages, or a chat index past the list, gives size_t(-1).
  EXPECT_EQ(model.FirstOnOrAfter(1, "2023-03-13"), static_cast<size_t>(-1));
  EXPECT_EQ(model.FirstOnOrAfter(7, "2023-03-13"), static_cast<size_t>(-1));
}

TEST(ChatModelTest, KindsFromMimeTypeElseExtension) {
  // The MIME type decides when it is present. The extension is used only when the MIME type is
  // empty, and is compared without regard to case ("JPG"). A MIME type outside image, video and
  // audio gives kOther.
  EXPECT_EQ(KindOf("video/mp4", ""), MediaKind::kVideo);
  EXPECT_EQ(KindOf("", "JPG"), MediaKind::kImage);
  EXPECT_EQ(KindOf("", "opus"), MediaKind::kAudio);
  EXPECT_EQ(KindOf("application/pdf", "pdf"), MediaKind::kOther);
}

// Notes what the feed hands over; fails the chat with this id when told to.
class RecordingWriter : public ostrevan::report::ReportWriter {
 public:
  // The default of -1 matches neither chat id in kStream (5 and 6), so no chat fails.
  explicit RecordingWriter(int64_t failChat = -1) : failChat_(failChat) {}
  bool Begin(std::string*) override { return true; }
  // Records only how many entries the media object holds, so "media 2" means both stream media
  // items came in a single call.
  bool Media(const rapidjson::Value& media, std::string*) override {
    calls.push_back("media " + std::to_string(media.MemberCount()));
    return true;
  }
  bool Chat(const rapidjson::Value& chat, const rapidjson::Value& messages,
            std::string* error) override {
    const int64_t id = chat["id"].GetInt64();
    // Setting the error text and returning false is how a writer reports a failure back to the
    // stream.
    if (id == failChat_) {
      *error = "disk full";
      return false;
    }
    calls.push_back("chat " + std::to_string(id) + " " + std::to_string(messages.Size()));
    return true;
  }
  bool Finish(std::string*) override { return true; }
  std::vector<std::string> calls;

 private:
  int64_t failChat_;
};

TEST(ReportStreamTest, HandsTheWritersEachChatWithItsMessages) {
  RecordingWriter writer;
  ostrevan::report::ReportStream feed(&writer, nullptr);
  for (const char* text : kStream)
    feed.Take(text);
  // The media map is handed over once, before any chat. Each chat is then passed with all its
  // messages at once: chat 5 with three messages, chat 6 with none.
  EXPECT_EQ(writer.calls, (std::vector<std::string>{"media 2", "chat 5 3", "chat 6 0"}));
  EXPECT_TRUE(feed.Complete());
  EXPECT_EQ(feed.chats(), 2);
}

// One chat: the writer gets the media its messages name, then that chat, and nothing else; a
// jid the stream does not have leaves the stream incomplete with nothing written.
TEST(ReportStreamTest, OneChatWithOnlyItsMedia) {
  struct Case {
    const char* jid;
    std::vector<std::string> calls;
    bool missing;
  };
  // Only the full jid selects a chat; the number without its domain, or an empty jid, matches
  // nothing. The group still receives an empty media object before its chat. The first chat's
  // messages name both media items, so both are passed.
  const Case cases[] = {
      {"4915112345678@s.whatsapp.net", {"media 2", "chat 5 3"}, false},
      {"1203@g.us", {"media 0", "chat 6 0"}, false},
      {"4915112345678", {}, true},
      {"", {}, true},
  };
  for (const Case& c : cases) {
    RecordingWriter writer;
    ostrevan::report::ReportStream feed(&writer, nullptr);
    // The filter is set before the first Take.
    feed.OnlyChat(c.jid);
    for (const char* text : kStream)
      feed.Take(text);
    EXPECT_EQ(writer.calls, c.calls) << c.jid;
    EXPECT_EQ(feed.chatMissing(), c.missing) << c.jid;
    EXPECT_EQ(feed.Complete(), !c.missing) << c.jid;
    EXPECT_EQ(feed.chats(), c.missing ? 0 : 1) << c.jid;
  }
}

TEST(ReportStreamTest, AStreamCutShortOrAWriterFailureIsNotComplete) {
  {
    // No final envelope, no status reply: the backend stopped half-way.
    RecordingWriter writer;
    ostrevan::report::ReportStream feed(&writer, nullptr);
    // Stopping at i + 2 < size leaves out the last two of the 11 envelopes, the closing envelope
    // and the status reply, so 9 are fed.
    for (size_t i = 0; i + 2 < std::size(kStream); ++i)
      feed.Take(kStream[i]);
    EXPECT_FALSE(feed.Complete());
    // A cut stream is incomplete but carries no error text, unlike a writer failure.
    EXPECT_TRUE(feed.error().empty());
  }
  {
    // Chat 5 is told to fail, so chat 6 never reaches the writer.
    RecordingWriter writer(5);
    ostrevan::report::ReportStream feed(&writer, nullptr);
    for (const char* text : kStream)
      feed.Take(text);
    EXPECT_FALSE(feed.Complete());
    EXPECT_FALSE(feed.error().empty());
    // Nothing after the failure reaches the writer.
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"media 2"}));
  }
  {
    // The status reply says the command failed.
    RecordingWriter writer;
    ostrevan::report::ReportStream feed(&writer, nullptr);
    // Feeds all envelopes except the status reply, then a reply with a different status and a
    // non-zero error code. The closing envelope alone is not enough for Complete.
    for (size_t i = 0; i + 1 < std::size(kStream); ++i)
      feed.Take(kStream[i]);
    feed.Take(R"({"stage":0,"status":6,"sub_command_type":"S","error_code":1})");
    EXPECT_FALSE(feed.Complete());
  }
}

TEST(ReportFeedTest, WholeBackupAndOneChatHaveTheirOwnPlaces) {
  const fs::path backup = "/backups/phone-2026";
  // The second argument picks the bare name (true) or the .json name (false). A chat id adds
  // "-chat-<id>", so a one-chat report never lands on the whole backup's name.
  EXPECT_EQ(ReportPlace(backup, true, std::nullopt), backup / "report");
  EXPECT_EQ(ReportPlace(backup, false, std::nullopt), backup / "report.json");
  EXPECT_EQ(ReportPlace(backup, true, 7), backup / "report-chat-7");
  EXPECT_EQ(ReportPlace(backup, false, 7), backup / "report-chat-7.json");
}

// The language the window shows is the report's, where the report has it.
TEST(ReportFeedTest, TheReportFollowsTheWindowsLanguage) {
  using ReportLanguage = ReportLanguageChoice;
  // In these rows, any catalogue name starting with "zh", with or without a region or encoding
  // suffix, picks Chinese. Every other name, the empty one included, falls back to English.
  const std::pair<const char*, ReportLanguage> cases[] = {
      {"zh_CN", ReportLanguage::kChinese},
      {"zh", ReportLanguage::kChinese},
      {"zh_CN.UTF-8", ReportLanguage::kChinese},
      {"en", ReportLanguage::kEnglish},
      {"en_GB", ReportLanguage::kEnglish},
      {"de", ReportLanguage::kEnglish},
      {"", ReportLanguage::kEnglish},
  };
  for (const auto& [catalogue, language] : cases)
    EXPECT_EQ(ReportLanguageOfUi(catalogue), language) << catalogue;
}

}  // namespace
}  // namespace workspace
