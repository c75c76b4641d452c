// The backup probe and the backup command through the bus, against a fake phone that acts as
// the phone and the decrypter would: it writes the files a pull or the decrypter would write,
// and can ask the task to stop when it sees a given request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend_test_support.h"
#include "bus_harness.h"
#include "gantlet/utils.h"
#include "msgstore_fixture/fixture.h"

namespace fernhook_test {
namespace {

namespace fs = std::filesystem;
using msgstore_fixture::MediaRow;

constexpr char kSerial[] = "R58M123";
constexpr char kKey[] = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
constexpr char kRootMedia[] = "sdcard/Android/media/com.whatsapp/WhatsApp/";
constexpr char kRootLegacy[] = "sdcard/WhatsApp/";
const char* const kRoots[] = {kRootMedia, kRootLegacy};
const char* const kCompanions[] = {"backup_settings.json.crypt15",
                                   "chatsettingsbackup.db.crypt15",
                                   "commerce_backup.db.crypt15",
                                   "stickers.db.crypt15",
                                   "wa.db.crypt15",
                                   "wallpapers.backup.crypt15"};

constexpr char kPulled[] = "/sdcard/x: 1 file pulled, 0 skipped. 0.1 MB/s (300 bytes in 0.003s)\n";
// What Debian's adb 29 prints for a missing remote file on a current phone, and what older
// clients (or an old phone) print.
constexpr char kMissingStat2[] =
    "adb: error: failed to stat remote object 'sdcard/x': No such file or directory\n";
constexpr char kMissingOld[] = "adb: error: remote object 'sdcard/x' does not exist\n";
// What Varnel says on standard error for a wrong key.
constexpr char kWrongKeyReason[] =
    "the authentication tag does not match: wrong key, or the file is damaged";

// Writes a file the way adb pull does: into an existing folder only.
bool PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string CannotCreate(const std::string& path) {
  return "adb: error: cannot create '" + path + "': No such file or directory\n";
}

std::string ReadLocal(const std::string& path) {
  return Utils::ReadFileInMemory(Utils::ConvertUtf8ToUnicode(path.c_str()).c_str());
}

std::string Listing(const char* root) {
  return std::string("shell \"ls -l '") + root + "Databases'\"";
}

// ---- Backup probe ----------------------------------------------------------------------------

TEST_F(BackendBusTest, BackupProbe) {
  struct Case {
    const char* name;
    std::optional<std::string> first;   // listing of the first root; nullopt: not answered
    std::optional<std::string> second;  // of the second root
    int status;
    int errorCode;
    size_t requests;
  };
  const std::string none =
      "ls: sdcard/Android/media/com.whatsapp/WhatsApp/Databases: No such file or directory\n";
  const Case cases[] = {
      {"database under the first root",
       "total 8\n-rw-rw---- 1 u0_a1 media_rw 300 2024-05-01 10:22 msgstore.db.crypt15\n",
       std::nullopt, 1, 0, 1},
      {"any .crypt15 name under the second root", none,
       "total 4\n-rw-rw---- 1 u0_a1 media_rw 12 2024-05-01 10:22 wa.db.crypt15\n", 1, 0, 2},
      {"no backup under either root", none, "total 0\n", 1, 1, 2},
      {"old format only", "msgstore.db.crypt14\n", "msgstore.db.crypt12\n", 1, 1, 2},
      {"first listing not answered", std::nullopt, "msgstore.db.crypt15\n", 6, 1, 1},
      {"second listing not answered", none, std::nullopt, 6, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    phone_.adbOutput.clear();
    if (c.first)
      phone_.adbOutput[Listing(kRootMedia)] = *c.first;
    if (c.second)
      phone_.adbOutput[Listing(kRootLegacy)] = *c.second;
    RegisteredTask task;
    Send(kHave, task.Id(), std::string("{\"deviceId\":\"") + kSerial + "\"}");
    EXPECT_EQ(OnlyResult().json, StatusReply(kHave, c.status, c.errorCode));
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    std::vector<std::string> expected = {Listing(kRootMedia), Listing(kRootLegacy)};
    expected.resize(c.requests);
    EXPECT_EQ(phone_.AdbArguments(), expected);
    for (const RecordedRequest& r : phone_.Requests())
      EXPECT_EQ(r.serial, kSerial);
  }
}

TEST_F(BackendBusTest, BackupProbeRefusesBadParameters) {
  const std::string params[] = {"{", R"({"device":"R58M123"})", R"({"deviceId":7})",
                                R"({"deviceId":"R58\"M123"})", R"({"deviceId":"R58\nM123"})"};
  phone_.adbOutput[Listing(kRootMedia)] = "msgstore.db.crypt15\n";
  for (const std::string& p : params) {
    SCOPED_TRACE(p);
    phone_.Clear();
    RegisteredTask task;
    Send(kHave, task.Id(), p);
    EXPECT_EQ(OnlyResult().json, StatusReply(kHave, 6, 1));
    EXPECT_TRUE(phone_.Requests().empty());
  }
}

// ---- Backup command --------------------------------------------------------------------------

// What the fake decrypter does when it is run with the expected command line.
enum class Decrypter {
  kWritesDatabase = 1,  // a message database with `media` rows; prints a success line
  kFails,               // prints its failure text and reason as Varnel does, writes nothing
  kNotRun,              // the request is not answered
  kWritesNothing,       // says nothing, writes nothing
  kWritesEmptyFile,     // says nothing, leaves an empty database file
  kWritesNonDatabase,   // a file that is no SQLite database
};

class BackupCommandTest : public BackendBusTest {
 protected:
  void SetUp() override {
    BackendBusTest::SetUp();
    phone_.adbHook = [this](const std::string& argument) { return AnswerAdb(argument); };
    phone_.execHook = [this](const std::string& line, const std::string&) {
      return AnswerExec(line);
    };
    phone_.adbOutput["shell getprop ro.product.model"] = "Pixel 7\n";
    phone_.displayName = "Google Pixel 7";
  }

  std::string DeviceFolder() const { return backupDir_ + kSerial + "/"; }
  std::string DatabaseFolder() const { return DeviceFolder() + "Databases/"; }

  std::string DatabasePull(const char* root) const {
    return std::string("pull ") + root + "Databases/msgstore.db.crypt15 \"" + DatabaseFolder() +
           "msgstore.db.crypt15\"";
  }
  std::string CompanionPull(const char* root, const char* name) const {
    return std::string("pull ") + root + "Backups/" + name + " \"" + DatabaseFolder() + name + "\"";
  }
  std::string MediaPull(const char* root, const std::string& relativePath) const {
    return std::string("pull \"") + root + relativePath + "\" \"" + DeviceFolder() + relativePath +
           "\"";
  }
  std::string DecrypterLine() const {
    return (ModuleFolder() / "Helper" / "Varnel").string() + " - \"" + DatabaseFolder() +
           "msgstore.db.crypt15\" \"" + DatabaseFolder() + "msgstore.db\"";
  }
  // The requests of the description, in order, after the media pulls.
  static std::vector<std::string> DescriptionEvents() {
    return {"adb shell getprop ro.product.model",
            "adb shell getprop ro.product.brand",
            "adb shell getprop net.bt.name",
            "adb shell getprop ro.build.version.release",
            "adb shell getprop ro.build.version.sdk",
            "adb shell \"dumpsys package com.whatsapp |grep versionName\"",
            std::string("name ") + kSerial};
  }
  static std::string Stage(int stage) { return "result " + Envelope(stage, 4, 2, kDoOne, 0, "{}"); }
  static std::string Reply(int status, int errorCode) {
    return "result " + StatusReply(kDoOne, status, errorCode);
  }

  std::string Params() const {
    return std::string("{\"deviceId\":\"") + kSerial + "\",\"backupDir\":\"" + backupDir_ +
           "\",\"key\":\"" + kKey + "\"}";
  }

  // Runs the backup command on a fresh task; `beforeSend` may change the task first.
  void RunBackup(const std::function<void(RegisteredTask&)>& beforeSend = nullptr) {
    RegisteredTask task;
    task_ = &task;
    if (beforeSend)
      beforeSend(task);
    Send(kDoOne, task.Id(), Params());
    task_ = nullptr;
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    for (const RecordedResult& r : phone_.Results())
      EXPECT_EQ(r.taskId, task.Id());
  }

  // Asks the running command's task to stop.
  void RequestStop() {
    ASSERT_NE(task_, nullptr);
    task_->Task()->status.store(kDhTaskStatusStop);
  }

  std::optional<std::string> AnswerAdb(const std::string& argument) {
    if (onAdb)
      onAdb(argument);
    for (size_t i = 0; i < 2; ++i) {
      if (argument != DatabasePull(kRoots[i]))
        continue;
      const std::string local = DatabaseFolder() + "msgstore.db.crypt15";
      if (databasePull[i] && *databasePull[i] == kPulled && !PutFile(local, "encrypted database"))
        return CannotCreate(local);
      return databasePull[i];
    }
    if (argument.rfind("pull sdcard/", 0) == 0) {  // a companion
      std::string local = argument.substr(argument.find('"') + 1);
      local.pop_back();
      return PutFile(local, "companion") ? kPulled : CannotCreate(local);
    }
    if (argument.rfind("pull \"", 0) == 0) {  // a media file
      size_t open = argument.find("\" \"");
      std::string phonePath = argument.substr(6, open - 6);
      std::string local = argument.substr(open + 3, argument.size() - open - 4);
      if (phonePath.find("gone") != std::string::npos)
        return kMissingStat2;
      return PutFile(local, "media from " + phonePath) ? kPulled : CannotCreate(local);
    }
    return std::nullopt;
  }

  std::optional<std::string> AnswerExec(const std::string& line) {
    if (line != DecrypterLine())
      return std::nullopt;
    const fs::path database = DatabaseFolder() + "msgstore.db";
    switch (decrypter) {
      case Decrypter::kWritesDatabase: {
        fs::remove(database);
        msgstore_fixture::Builder builder(database, msgstore_fixture::Layout::kModern);
        for (const MediaRow& row : media)
          builder.AddMedia(row);
        builder.Finish();
        return "Decryption successful: 1 bytes written to x\n";
      }
      case Decrypter::kFails:
        // Varnel's two streams arrive merged, its reason on standard error first here.
        return std::string("Varnel: ") + kWrongKeyReason + "\nDecryption not successful\n";
      case Decrypter::kNotRun:
        return std::nullopt;
      case Decrypter::kWritesNothing:
        return "";
      case Decrypter::kWritesEmptyFile:
        WriteFile(database, "");
        return "";
      case Decrypter::kWritesNonDatabase:
        WriteFile(database, std::string(4096, 'x'));
        return "";
    }
    return std::nullopt;
  }

  static MediaRow Media(int64_t id, const std::string& relativePath) {
    MediaRow row;
    row.messageRowId = id;
    row.chatRowId = int64_t{1};
    row.filePath = relativePath;
    row.fileLength = int64_t{1000};
    row.mimeType = std::string("image/jpeg");
    return row;
  }

  // The answers to the two database pulls, by root; nullopt: not answered.
  std::optional<std::string> databasePull[2] = {kPulled, kMissingStat2};
  Decrypter decrypter = Decrypter::kWritesDatabase;
  std::vector<MediaRow> media;
  std::function<void(const std::string& argument)> onAdb;
  TempFolder backup_;
  // The backup folder the command is given; backup_ itself unless a test nests it.
  std::string backupDir_ = backup_.Dir();
  RegisteredTask* task_ = nullptr;
};

// A complete run: every request and every envelope in order, the media pulls in the order of
// the media map (message row id) with their exact texts, the description at the end.
TEST_F(BackupCommandTest, CompleteBackupInOrder) {
  media = {Media(12, "Media/WhatsApp Video/VID-3.mp4"), Media(3, "Media/WhatsApp Images/IMG 1.jpg"),
           Media(7, "Media/WhatsApp Voice Notes/202405/gone.opus")};
  RunBackup();

  std::vector<std::string> expected = {"adb " + DatabasePull(kRootMedia), Stage(1)};
  for (const char* name : kCompanions)
    expected.push_back("adb " + CompanionPull(kRootMedia, name));
  expected.push_back("exec " + DecrypterLine());
  expected.push_back(Stage(2));
  expected.push_back("adb " + MediaPull(kRootMedia, "Media/WhatsApp Images/IMG 1.jpg"));
  expected.push_back("adb " + MediaPull(kRootMedia, "Media/WhatsApp Voice Notes/202405/gone.opus"));
  expected.push_back("adb " + MediaPull(kRootMedia, "Media/WhatsApp Video/VID-3.mp4"));
  expected.push_back(Stage(3));
  for (const std::string& e : DescriptionEvents())
    expected.push_back(e);
  expected.push_back(Stage(4));
  expected.push_back(Reply(1, 0));
  EXPECT_EQ(phone_.Events(), expected);

  // The files the pulls wrote, where the pulls put them; the gone file's folder was made for it.
  EXPECT_EQ(
      Utils::ReadFileInMemory(
          Utils::ConvertUtf8ToUnicode((DeviceFolder() + "Media/WhatsApp Images/IMG 1.jpg").c_str())
              .c_str()),
      std::string("media from ") + kRootMedia + "Media/WhatsApp Images/IMG 1.jpg");
  EXPECT_TRUE(fs::is_directory(DeviceFolder() + "Media/WhatsApp Voice Notes/202405"));
  EXPECT_TRUE(fs::exists(DatabaseFolder() + "wa.db.crypt15"));

  // The description holds the fingerprint, never the key, and no temporary file is left.
  std::string description = Utils::ReadFileInMemory(
      Utils::ConvertUtf8ToUnicode((backup_.Dir() + "Device.json").c_str()).c_str());
  rapidjson::Document parsed = ParseJson(description);
  EXPECT_EQ(std::string(parsed["deviceId"].GetString()), kSerial);
  EXPECT_EQ(std::string(parsed["productModel"].GetString()), "Pixel 7");
  EXPECT_EQ(std::string(parsed["key"].GetString()).rfind("sha256:", 0), 0u);
  EXPECT_EQ(description.find("0123456789abcdef"), std::string::npos);
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(backup_.Path()))
    top.push_back(entry.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"Device.json", kSerial}));
}

// The key reaches the decrypter on its standard input alone: no command line, adb argument or
// serial of any request holds it (another user of the computer sees a program's command line
// while it runs), whether the decryption works or fails.
TEST_F(BackupCommandTest, TheKeyTravelsOnlyOnTheDecryptersStandardInput) {
  for (const Decrypter outcome : {Decrypter::kWritesDatabase, Decrypter::kFails}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    phone_.Clear();
    decrypter = outcome;
    media = {Media(3, "Media/WhatsApp Images/IMG 1.jpg")};
    RunBackup();
    int execs = 0;
    for (const RecordedRequest& request : phone_.Requests()) {
      SCOPED_TRACE(request.request + " " + request.argument);
      EXPECT_EQ(request.argument.find(kKey), std::string::npos);
      EXPECT_EQ(request.serial.find(kKey), std::string::npos);
      if (request.request == fernhook::kRequestExecProgram) {
        ++execs;
        EXPECT_EQ(request.argument, DecrypterLine());
        EXPECT_EQ(request.standardInput, std::string(kKey) + "\n");
      } else {
        EXPECT_EQ(request.standardInput, "");
      }
    }
    EXPECT_EQ(execs, 1);
  }
}

// Under the usual umask the backup's folders are 0700 and its files 0600, whatever mode the
// pulls and the decrypter gave them; a device folder an earlier backup left readable to others
// is tightened with all it holds. The backup folder the person chose keeps its mode.
TEST_F(BackupCommandTest, TheBackupIsReadableByItsOwnerAlone) {
  const mode_t umaskBefore = umask(022);
  fs::permissions(backup_.Path(), fs::perms(0755));
  fs::create_directories(DeviceFolder() + "Media/Old");
  WriteFile(DeviceFolder() + "Media/Old/earlier.jpg", "an earlier backup's picture");
  fs::permissions(DeviceFolder(), fs::perms(0755));
  fs::permissions(DeviceFolder() + "Media/Old/earlier.jpg", fs::perms(0644));
  media = {Media(3, "Media/WhatsApp Images/IMG 1.jpg")};
  RunBackup();
  umask(umaskBefore);
  EXPECT_EQ(phone_.Events().back(), Reply(1, 0));

  struct stat info;
  ASSERT_EQ(stat(backup_.Dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::vector<std::string> readable;
  for (const auto& entry : fs::recursive_directory_iterator(backup_.Path())) {
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    if ((info.st_mode & 077) != 0)
      readable.push_back(entry.path().string());
  }
  EXPECT_EQ(readable, std::vector<std::string>());
  EXPECT_TRUE(fs::exists(DeviceFolder() + "Media/WhatsApp Images/IMG 1.jpg"));
  EXPECT_TRUE(fs::exists(DeviceFolder() + "Databases/msgstore.db"));
}

// The database pull counts as failed when not answered or when the output says the remote file
// is missing, in the wording of old and current adb clients; the second root is tried then and
// becomes the root of the companions and media. error_code 5 is recorded, but a complete run
// still ends with 0.
TEST_F(BackupCommandTest, DatabaseOnlyUnderTheSecondRoot) {
  struct Case {
    const char* name;
    std::optional<std::string> firstAnswer;
    const char* warned;  // why the first pull failed, in the warning
  };
  const Case cases[] = {
      {"current adb wording", kMissingStat2,
       "adb: error: failed to stat remote object 'sdcard/x': No such file or directory"},
      {"old adb wording", kMissingOld, "adb: error: remote object 'sdcard/x' does not exist"},
      {"not answered", std::nullopt, "adb was not run: no module answered the request"},
      {"only the errno text", "adb: error: cannot stat: No such file or directory\n",
       "adb: error: cannot stat: No such file or directory"},
  };
  media = {Media(3, "Media/WhatsApp Images/IMG-1.jpg")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    databasePull[0] = c.firstAnswer;
    databasePull[1] = kPulled;
    LogCapture log;
    RunBackup();
    // The failed pull is told once, with the phone path and adb's own words; the backup that
    // then succeeded logs no error.
    EXPECT_EQ(
        log.Texts(google::GLOG_WARNING),
        std::vector<std::string>{std::string("backup of device ") + kSerial + ": pulling " +
                                 kRootMedia + "Databases/msgstore.db.crypt15 failed: " + c.warned});
    EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
    std::vector<std::string> events = phone_.Events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0], "adb " + DatabasePull(kRootMedia));
    EXPECT_EQ(events[1], "adb " + DatabasePull(kRootLegacy));
    EXPECT_EQ(events[2], Stage(1));
    EXPECT_EQ(events[3], "adb " + CompanionPull(kRootLegacy, kCompanions[0]));
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "adb " + MediaPull(kRootLegacy, "Media/WhatsApp Images/IMG-1.jpg")),
              events.end());
    EXPECT_EQ(events.back(), Reply(1, 0));
  }
}

// Failures after the database pulls: the answer, what was still sent, and that no description
// is written (an existing one stays as it was).
TEST_F(BackupCommandTest, FailuresAfterThePulls) {
  // What the answering module says when it cannot start the decrypter.
  const std::string cannotStart =
      "cannot start \"" + (ModuleFolder() / "Helper" / "Varnel").string() + "\": Permission denied";
  const std::string database = DatabaseFolder() + "msgstore.db";
  const std::string phoneDatabase = std::string(kRootMedia) + "Databases/msgstore.db.crypt15";
  struct Case {
    const char* name = nullptr;
    bool firstRootHasDatabase = false;
    bool secondRootHasDatabase = false;
    Decrypter decrypter = Decrypter::kWritesDatabase;
    int errorCode = 0;
    bool stage2 = false;
    // The answering module's reason when the decrypter is not run.
    std::string whyNotRun = "";
    // The one error record, after "backup of device <serial> into <dir> ".
    std::string logged = "";
  };
  const Case cases[] = {
      {.name = "wrong key",
       .firstRootHasDatabase = true,
       .decrypter = Decrypter::kFails,
       .errorCode = 6,
       .logged = "failed while decrypting " + phoneDatabase + ": " + kWrongKeyReason},
      {.name = "decrypter not run",
       .firstRootHasDatabase = true,
       .decrypter = Decrypter::kNotRun,
       .errorCode = 1,
       .whyNotRun = cannotStart,
       .logged = "failed while decrypting " + phoneDatabase +
                 ": the decrypter was not run: " + cannotStart},
      {.name = "decrypter not run after a failed pull",
       .secondRootHasDatabase = true,
       .decrypter = Decrypter::kNotRun,
       .errorCode = 5,
       .logged = std::string("failed while decrypting ") + kRootLegacy +
                 "Databases/msgstore.db.crypt15: the decrypter was not run: no module answered "
                 "the request"},
      {.name = "no database on the phone",
       .decrypter = Decrypter::kFails,
       .errorCode = 6,
       .logged = std::string("failed while decrypting ") + kRootLegacy +
                 "Databases/msgstore.db.crypt15: the message database could not be pulled from "
                 "any folder (" +
                 kRootMedia + "Databases/, " + kRootLegacy + "Databases/)"},
      {.name = "decrypted database missing",
       .firstRootHasDatabase = true,
       .decrypter = Decrypter::kWritesNothing,
       .errorCode = 6,
       .logged = "failed while decrypting " + phoneDatabase +
                 ": the decrypter did not report a failure, but " + database +
                 " is missing or empty"},
      {.name = "decrypted database empty",
       .firstRootHasDatabase = true,
       .decrypter = Decrypter::kWritesEmptyFile,
       .errorCode = 6,
       .logged = "failed while decrypting " + phoneDatabase +
                 ": the decrypter did not report a failure, but " + database +
                 " is missing or empty"},
      {.name = "media list unreadable",
       .firstRootHasDatabase = true,
       .decrypter = Decrypter::kWritesNonDatabase,
       .errorCode = 7,
       .stage2 = true,
       .logged = "failed while reading the media list of " + database +
                 ": the decrypted database does not open or has no readable media table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    fs::remove_all(backup_.Path() / kSerial);
    WriteFile(backup_.Path() / "Device.json", "{\"deviceId\":\"earlier\"}");
    databasePull[0] = c.firstRootHasDatabase ? kPulled : kMissingStat2;
    databasePull[1] = c.secondRootHasDatabase ? kPulled : kMissingOld;
    decrypter = c.decrypter;
    phone_.programWrittenNotAnswered.clear();
    if (!c.whyNotRun.empty())
      phone_.programWrittenNotAnswered[DecrypterLine()] = c.whyNotRun;
    LogCapture log;
    RunBackup();

    // One error says why, naming the device, the folder, the step and the path it worked on.
    EXPECT_EQ(log.Texts(google::GLOG_ERROR),
              std::vector<std::string>{std::string("backup of device ") + kSerial + " into " +
                                       backup_.Dir() + " " + c.logged});
    // The key is in the decrypter's command line, never in the log.
    for (const LogCapture::Record& record : log.Records())
      EXPECT_EQ(record.text.find(kKey), std::string::npos) << record.text;

    std::vector<std::string> events = phone_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Reply(6, c.errorCode));
    // Stage 1 is sent even when no root had the database; the decrypter ran once when there
    // was a database to decrypt.
    EXPECT_NE(std::find(events.begin(), events.end(), Stage(1)), events.end());
    EXPECT_EQ(std::count(events.begin(), events.end(), "exec " + DecrypterLine()),
              c.firstRootHasDatabase || c.secondRootHasDatabase ? 1 : 0);
    EXPECT_EQ(std::find(events.begin(), events.end(), Stage(2)) != events.end(), c.stage2);
    EXPECT_EQ(std::find(events.begin(), events.end(), Stage(3)), events.end());
    EXPECT_EQ(Utils::ReadFileInMemory(
                  Utils::ConvertUtf8ToUnicode((backup_.Dir() + "Device.json").c_str()).c_str()),
              "{\"deviceId\":\"earlier\"}");
  }
}

// When no root yields the database, an encrypted database left by an earlier backup in the
// same folder is not decrypted as if it were this one: the run fails like one without any, and
// the earlier backup stays as it was.
TEST_F(BackupCommandTest, ALeftoverDatabaseIsNotDecryptedAgain) {
  WriteFile(DatabaseFolder() + "msgstore.db.crypt15", "earlier encrypted database");
  WriteFile(DatabaseFolder() + "msgstore.db", "earlier database");
  WriteFile(backup_.Path() / "Device.json", "{\"deviceId\":\"earlier\"}");
  databasePull[0] = kMissingStat2;
  databasePull[1] = std::nullopt;
  RunBackup();

  std::vector<std::string> expected = {"adb " + DatabasePull(kRootMedia),
                                       "adb " + DatabasePull(kRootLegacy), Stage(1)};
  for (const char* name : kCompanions)
    expected.push_back("adb " + CompanionPull(kRootLegacy, name));
  expected.push_back(Reply(6, 6));
  EXPECT_EQ(phone_.Events(), expected);
  EXPECT_EQ(ReadLocal(DatabaseFolder() + "msgstore.db"), "earlier database");
  EXPECT_EQ(ReadLocal(backup_.Dir() + "Device.json"), "{\"deviceId\":\"earlier\"}");
}

// A stop request is honoured at each listed point with the code reached so far; nothing after
// that point is asked of the phone.
TEST_F(BackupCommandTest, StopRequests) {
  struct Case {
    const char* name;
    bool firstRootHasDatabase;
    std::string trigger;  // the event after which the fake asks the task to stop
    int errorCode;
  };
  const std::string waPull = "adb " + CompanionPull(kRootMedia, "wa.db.crypt15");
  const std::string firstMedia = "adb " + MediaPull(kRootMedia, "Media/a.jpg");
  const Case cases[] = {
      {"after the first database pull", true, "adb " + DatabasePull(kRootMedia), 1},
      {"after a failed database pull", false, "adb " + DatabasePull(kRootMedia), 5},
      {"when stage 1 arrives", true, Stage(1), 1},
      {"during the companion pulls", true, waPull, 1},
      {"during the companion pulls, second root", false,
       "adb " + CompanionPull(kRootLegacy, "wa.db.crypt15"), 5},
      {"after the last companion", true,
       "adb " + CompanionPull(kRootMedia, "wallpapers.backup.crypt15"), 1},
      {"when stage 2 arrives", true, Stage(2), 1},
      {"on the first media pull", true, firstMedia, 1},
      {"on the last media pull", true, "adb " + MediaPull(kRootMedia, "Media/b.jpg"), 1},
  };
  media = {Media(1, "Media/a.jpg"), Media(2, "Media/b.jpg")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_.Clear();
    fs::remove_all(backup_.Path());
    fs::create_directories(backup_.Path());
    databasePull[0] = c.firstRootHasDatabase ? kPulled : kMissingStat2;
    databasePull[1] = kPulled;
    const std::string trigger = c.trigger;
    onAdb = [this, trigger](const std::string& argument) {
      if ("adb " + argument == trigger)
        RequestStop();
    };
    phone_.onResult = [this, trigger](const RecordedResult& result) {
      if ("result " + result.json == trigger)
        RequestStop();
      return 0;
    };
    RunBackup();
    onAdb = nullptr;
    phone_.onResult = nullptr;

    std::vector<std::string> events = phone_.Events();
    auto at = std::find(events.begin(), events.end(), c.trigger);
    ASSERT_NE(at, events.end());
    // Only the answer follows the event that asked to stop.
    EXPECT_EQ(std::vector<std::string>(at + 1, events.end()),
              std::vector<std::string>{Reply(6, c.errorCode)});
    EXPECT_FALSE(fs::exists(backup_.Path() / "Device.json"));
  }
}

// A task asked to stop before the command starts: no folder, no request, 6 / 1.
TEST_F(BackupCommandTest, StopBeforeAnyPull) {
  RunBackup([](RegisteredTask& task) { task.Task()->status.store(kDhTaskStatusStop); });
  EXPECT_EQ(phone_.Events(), std::vector<std::string>{Reply(6, 1)});
  EXPECT_TRUE(fs::is_empty(backup_.Path()));
}

// Parameters that are missing, or that could change the argument texts or the decrypter's
// command line, are refused before anything runs.
TEST_F(BackupCommandTest, RefusesUnsafeParameters) {
  const std::string dir = backup_.Dir();
  const std::string params[] = {
      "not json",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "\"}",
      "{\"deviceId\":\"R58M123\",\"key\":\"" + std::string(kKey) + "\"}",
      "{\"backupDir\":\"" + dir + "\",\"key\":\"" + std::string(kKey) + "\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "\",\"key\":\"\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "\",\"key\":\"0123 4567\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "\",\"key\":\"01\\\"23\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "\",\"key\":\"-\"}",
      "{\"deviceId\":\"R58\\\"M\",\"backupDir\":\"" + dir + "\",\"key\":\"" + kKey + "\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "a\\\"b/\",\"key\":\"" + kKey + "\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "a\\nb/\",\"key\":\"" + kKey + "\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":\"" + dir + "a\\\\\",\"key\":\"" + kKey + "\"}",
      "{\"deviceId\":\"R58M123\",\"backupDir\":7,\"key\":\"" + std::string(kKey) + "\"}",
  };
  for (const std::string& p : params) {
    SCOPED_TRACE(p);
    phone_.Clear();
    RegisteredTask task;
    Send(kDoOne, task.Id(), p);
    EXPECT_EQ(phone_.Events(), std::vector<std::string>{Reply(6, 1)});
    EXPECT_TRUE(fs::is_empty(backup_.Path()));
  }
}

// Relative paths from the phone's database that could leave the device folder, or change the
// pull's argument text, are never pulled and get no folder; the others are pulled as usual.
TEST_F(BackupCommandTest, HostileMediaPathsAreNeverPulled) {
  const std::string hostile[] = {
      "/tmp/abs.jpg",
      "../outside.jpg",
      "Media/../../../escape.jpg",
      "Media/..",
      "..",
      "Media\\..\\..\\x.jpg",
      "Media/q\"uote.jpg",
      "Media/line\nbreak.jpg",
      "Media/tab\tx.jpg",
      "Media/trailing\\",
      "../made-by-pull/x.jpg",
  };
  const std::string fine[] = {"Media/..dots/x..jpg", "Media/./WhatsApp Images/a.jpg"};
  // One level down, so that whatever escaped the backup folder would still land in backup_.
  backupDir_ = backup_.Dir() + "inner/";
  fs::create_directories(backupDir_);
  int64_t id = 1;
  for (const std::string& path : hostile)
    media.push_back(Media(id++, path));
  for (const std::string& path : fine)
    media.push_back(Media(id++, path));
  RunBackup();

  std::vector<std::string> pulls;
  for (const std::string& argument : phone_.AdbArguments()) {
    if (argument.rfind("pull \"", 0) == 0)
      pulls.push_back(argument);
  }
  EXPECT_EQ(pulls, (std::vector<std::string>{MediaPull(kRootMedia, fine[0]),
                                             MediaPull(kRootMedia, fine[1])}));
  EXPECT_EQ(phone_.Events().back(), Reply(1, 0));
  // Nothing beside the device folder and the description, nothing in the device folder beyond
  // the databases and the two media files.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(backup_.Path())) {
    (entry.is_directory() ? folders : files)
        .push_back(fs::relative(entry.path(), backupDir_).string());
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders,
            (std::vector<std::string>{".", "R58M123", "R58M123/Databases", "R58M123/Media",
                                      "R58M123/Media/..dots", "R58M123/Media/WhatsApp Images"}));
  std::vector<std::string> expected = {
      "Device.json", "R58M123/Databases/msgstore.db", "R58M123/Databases/msgstore.db.crypt15",
      "R58M123/Media/..dots/x..jpg", "R58M123/Media/WhatsApp Images/a.jpg"};
  for (const char* name : kCompanions)
    expected.push_back(std::string("R58M123/Databases/") + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

}  // namespace
}  // namespace fernhook_test
