// The display-free parts of the workspace's pages: the backup list, a backup run followed answer
// by answer, the key step's state and the key read from the screen, the background work's
// rules, and the export's failures.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "backup_folders.h"
#include "backup_list.h"
#include "backup_run.h"
#include "key_reading.h"
#include "ostrevan/fernhook_protocol.h"
#include "report_access.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

// Same as the logic test's helper but taking std::string. It fails the test on a syntax error and
// still returns the document.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// The folder is created at once so callers can write into it. Each caller removes it when done.
fs::path FreshFolder(const char* name) {
  const fs::path folder =
      fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(std::rand()));
  fs::create_directories(folder);
  return folder;
}

// ---- The backup list

TEST(BackupListTest, NewestFirstWithTheBestNameAndOnlyFolders) {
  struct Case {
    const char* name;
    const char* result;
    std::vector<std::string> rows;  // "dir|phone|size"
  };
  // Entries come out newest first by createDate. The phone name is displayName, or productModel
  // when displayName is empty. Non-objects and objects without backupDir are dropped. A negative
  // or non-numeric backupSize counts as 0, and a result that is not an array gives an empty list.
  const Case cases[] = {
      {"newest first",
       R"([{"backupDir":"/b/a/","displayName":"Anna's phone","createDate":"2026-01-02 10:00:00","backupSize":10},
           {"backupDir":"/b/b/","displayName":"Ben","createDate":"2026-03-01 08:00:00","backupSize":20}])",
       {"/b/b/|Ben|20", "/b/a/|Anna's phone|10"}},
      {"the model without a display name",
       R"([{"backupDir":"/b/a/","displayName":"","productModel":"Pixel 7","createDate":"x"}])",
       {"/b/a/|Pixel 7|0"}},
      {"items without a folder or not objects are left out",
       R"([{"displayName":"No folder"}, 7, "text", {"backupDir":"/b/c/","backupSize":-1}])",
       {"/b/c/||0"}},
      {"a size of another type counts as none",
       R"([{"backupDir":"/b/d/","backupSize":"12"}])",
       {"/b/d/||0"}},
      {"no array", R"({"backupDir":"/b/a/"})", {}},
      {"empty", R"([])", {}},
  };
  for (const Case& c : cases) {
    const rapidjson::Document result = Parse(c.result);
    std::vector<std::string> rows;
    for (const BackupEntry& entry : ReadBackupList(result))
      rows.push_back(entry.dir + "|" + entry.phone + "|" + std::to_string(entry.sizeBytes));
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// ---- A backup run

TEST(BackupRunTest, StagesShownAndWhatTheEndComesTo) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    bool stopped;
    bool phoneThere;
    bool pulled;
    bool described;
    std::vector<int> shown;  // the stages the progress shows, in order
    const char* message;
    int64_t done;
    int64_t errors;
    bool remove;
  };
  // A final answer has stage 0 plus a status and an error code. The wrong-key answer carries the
  // decrypt error code.
  const std::string success = R"({"stage":0,"status":1,"error_code":0})";
  const std::string wrongKey =
      R"({"stage":0,"status":6,"error_code":)" + std::to_string(fernhook::kErrorDecrypt) + "}";
  // In these rows a complete success ends with done at kBackupStages and no errors. Any failure
  // reports done as the highest stage seen, with one error. A stage beyond the count is not shown
  // but still raises done, here to 5. A run with no final stage-0 answer is a generic failure, or
  // cancelled when stopped. A failed run removes its folder unless its description was written.
  const Case cases[] = {
      {"every stage, then success",
       {R"({"stage":1})", R"({"stage":2})", R"({"stage":3})", R"({"stage":4})", success},
       false,
       true,
       true,
       true,
       {1, 2, 3, 4},
       "backup-done",
       kBackupStages,
       0,
       false},
      {"a wrong key after the pull",
       {R"({"stage":1})", R"({"stage":2})", wrongKey},
       false,
       true,
       true,
       false,
       {1, 2},
       "backup-wrong-key",
       2,
       1,
       true},
      {"a pull cut short looks like a wrong key to the backend",
       {R"({"stage":1})", wrongKey},
       false,
       true,
       false,
       false,
       {1},
       "backup-pull-incomplete",
       1,
       1,
       true},
      {"a stage beyond the count is not shown but counted",
       {R"({"stage":1})", R"({"stage":5})", R"({"status":2})", "[]"},
       false,
       true,
       true,
       false,
       {1},
       "backup-failed",
       5,
       1,
       true},
      {"no final answer, cancelled",
       {R"({"stage":1})"},
       true,
       true,
       false,
       false,
       {1},
       "backup-cancelled",
       1,
       1,
       true},
      {"the phone gone",
       {R"({"stage":1})", R"({"stage":2})"},
       false,
       false,
       false,
       false,
       {1, 2},
       "backup-phone-gone",
       2,
       1,
       true},
      {"a failed run that wrote its description keeps its folder",
       {wrongKey},
       false,
       true,
       true,
       true,
       {},
       "backup-wrong-key",
       0,
       1,
       false},
  };
  for (const Case& c : cases) {
    BackupRun run;
    std::vector<int> shown;
    for (const std::string& text : c.answers) {
      const rapidjson::Document answer = Parse(text);
      // Take returns the stage to show for an answer, or a value of 0 or less when the progress
      // should not move.
      if (const int stage = run.Take(answer); stage > 0)
        shown.push_back(stage);
    }
    // The arguments are stopped, phone present, database pulled and description written.
    const BackupRunEnd end = run.Finish(c.stopped, c.phoneThere, c.pulled, c.described);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(end.outcome.messageKey, c.message) << c.name;
    EXPECT_EQ(end.progressDone, c.done) << c.name;
    EXPECT_EQ(end.progressErrors, c.errors) << c.name;
    EXPECT_EQ(end.removeFolder, c.remove) << c.name;
  }
}

// ---- The key step

TEST(KeyFieldTest, WhatTheKeyStepShowsAndAllows) {
  const std::string key(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    bool keyRead;
    bool phoneReady;
    bool busy;
    const char* countKey;
    size_t count;
    bool askToCheck;
    bool confirm;
    bool readKey;
    bool backup;
  };
  // countKey names the text to show and count gives its number: the digits typed while the key is
  // short, the bad characters when there are any ("12zz x" has z, z and x), and 0 once complete.
  // Asking to check and the confirm button appear only for a complete key read from the screen.
  // Reading needs a ready phone and no busy state. Backup needs a complete typed key, a ready
  // phone and no busy state; a screen-read key waiting for confirmation keeps it off.
  const Case cases[] = {
      {"empty, phone ready", "", false, true, false, "key-count", 0, false, false, true, false},
      {"half typed", std::string(32, '1'), false, true, false, "key-count", 32, false, false, true,
       false},
      {"typed whole", key, false, true, false, "key-complete", 0, false, false, true, true},
      {"bad characters", "12zz x", false, true, false, "key-bad-characters", 3, false, false, true,
       false},
      {"read, waiting for the person", key, true, true, false, "key-complete", 0, true, true, true,
       false},
      {"read partly", std::string(60, 'b'), true, true, false, "key-count", 60, false, false, true,
       false},
      {"phone not ready", key, false, false, false, "key-complete", 0, false, false, false, false},
      {"busy", key, false, true, true, "key-complete", 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    const KeyFieldView view = DescribeKeyField(
        {.text = c.text, .keyRead = c.keyRead, .phoneReady = c.phoneReady, .busy = c.busy});
    EXPECT_STREQ(view.countKey, c.countKey) << c.name;
    EXPECT_EQ(view.count, c.count) << c.name;
    EXPECT_EQ(view.askToCheck, c.askToCheck) << c.name;
    EXPECT_EQ(view.showConfirm, c.confirm) << c.name;
    EXPECT_EQ(view.readKeyEnabled, c.readKey) << c.name;
    EXPECT_EQ(view.backupEnabled, c.backup) << c.name;
  }
  // Lines of four groups are joined with newlines. A short key ends after its last group, so
  // "12345" gives "1234 5", and an empty key gives empty text rather than blank lines.
  EXPECT_EQ(DescribeKeyField({.text = key}).lines,
            "aaaa aaaa aaaa aaaa\naaaa aaaa aaaa aaaa\naaaa aaaa aaaa aaaa\naaaa aaaa aaaa aaaa");
  EXPECT_EQ(DescribeKeyField({.text = "12345"}).lines, "1234 5");
  EXPECT_EQ(DescribeKeyField({.text = ""}).lines, "");
}

TEST(KeyFieldTest, WhatAReadingSays) {
  // An empty key is "not read", 63 digits is "partly read", and 64 digits is "read".
  EXPECT_STREQ(KeyReadMessage(""), "key-not-read");
  EXPECT_STREQ(KeyReadMessage(std::string(63, 'c')), "key-read-partly");
  EXPECT_STREQ(KeyReadMessage(std::string(64, 'c')), "key-read");
}

// The result text is parsed without checking for errors, so every caller must pass valid JSON.
SingleAnswer Answer(int status, const std::string& result) {
  SingleAnswer answer;
  answer.status = status;
  answer.result.Parse(result.c_str());
  return answer;
}

// The screenshot and OCR calls played by a fake backend that writes the picture where asked and
// notes what it saw of the private folder.
class KeyReadingTest : public ::testing::Test {
 protected:
  void SetUp() override { temporary_ = FreshFolder("workspace-key-reading"); }
  void TearDown() override { fs::remove_all(temporary_); }

  // The screenshot callback records the serial, the folder and the folder's permissions, writes
  // the picture when asked, and answers with the picture's path. The read callback records the
  // path it receives and answers with the key. Joining outputDir and the file name works only
  // because the folder is passed with a trailing slash.
  KeyReadingCalls Calls(int shotStatus, bool writePicture, int readStatus, std::string key) {
    return KeyReadingCalls{.screenshot =
                               [this, shotStatus, writePicture](const std::string& serial,
                                                                const std::string& outputDir) {
                                 serial_ = serial;
                                 outputDir_ = outputDir;
                                 // The permissions are captured during the call, because the
                                 // folder is gone once ReadKeyFromPhone returns.
                                 folderPerms_ = fs::status(outputDir).permissions();
                                 const std::string path = outputDir + "64DigitKey.png";
                                 if (writePicture)
                                   std::ofstream(path, std::ios::binary) << "PNG bytes";
                                 return Answer(shotStatus, R"({"path":")" + path + R"("})");
                               },
                           .read =
                               [this, readStatus, key](const std::string& path) {
                                 readPath_ = path;
                                 return Answer(readStatus, R"({"key":")" + key + R"("})");
                               }};
  }

  fs::path temporary_;
  std::string serial_;
  std::string outputDir_;
  std::string readPath_;
  fs::perms folderPerms_ = fs::perms::unknown;
};

TEST_F(KeyReadingTest, ThePictureLivesInAPrivateFolderOnlyWhileRead) {
  const std::string key(64, 'e');
  struct Case {
    const char* name;
    int shotStatus;
    bool writePicture;
    int readStatus;
    bool read;            // the OCR was asked
    std::string picture;  // the bytes handed back
    std::string key;
  };
  // A successful read returns the key and the picture's bytes. A failed OCR still returns the
  // bytes but no key. A failed screenshot skips the OCR and returns nothing.
  const Case cases[] = {
      {"read", fernhook::kStatusSuccess, true, fernhook::kStatusSuccess, true, "PNG bytes", key},
      {"OCR failed", fernhook::kStatusSuccess, true, fernhook::kStatusFailed, true, "PNG bytes",
       ""},
      {"no screenshot", fernhook::kStatusFailed, false, fernhook::kStatusSuccess, false, "", ""},
  };
  for (const Case& c : cases) {
    // Fixture members persist across rows, so readPath_ is cleared to tell whether this row's OCR
    // was called.
    readPath_.clear();
    const KeyReading reading = ReadKeyFromPhone(
        "127.0.0.1:5555", temporary_, 42, Calls(c.shotStatus, c.writePicture, c.readStatus, key));
    EXPECT_EQ(serial_, "127.0.0.1:5555") << c.name;
    // The folder is named from the id passed in (42), has a trailing slash and owner-only
    // permissions, and is removed before the call returns in every row.
    EXPECT_EQ(outputDir_, (temporary_ / "key-picture-42").string() + "/") << c.name;
    EXPECT_EQ(folderPerms_ & fs::perms::all, fs::perms::owner_all) << c.name;
    EXPECT_EQ(!readPath_.empty(), c.read) << c.name;
    EXPECT_EQ(reading.pictureBytes, c.picture) << c.name;
    EXPECT_EQ(reading.key, c.key) << c.name;
    EXPECT_FALSE(fs::exists(temporary_ / "key-picture-42")) << c.name;
  }
}

TEST_F(KeyReadingTest, NoUsableTemporaryFolderReadsNothing) {
  bool asked = false;
  const KeyReadingCalls calls{.screenshot =
                                  [&asked](const std::string&, const std::string&) {
                                    asked = true;
                                    return SingleAnswer();
                                  },
                              .read = [](const std::string&) { return SingleAnswer(); }};
  // An empty path, or a folder whose parent does not exist, gives an empty key and no bytes
  // without any backend call.
  for (const fs::path& folder : {fs::path(), temporary_ / "missing" / "below"}) {
    const KeyReading reading = ReadKeyFromPhone("s", folder, 1, calls);
    EXPECT_TRUE(reading.key.empty()) << folder;
    EXPECT_TRUE(reading.pictureBytes.empty()) << folder;
  }
  EXPECT_FALSE(asked);
}

// ---- Background work

// A user-interface thread played by the test: posted closures wait in a queue until Drain.
class BackgroundTest : public ::testing::Test {
 protected:
  Background::Poster Poster() {
    // Stands in for the UI thread: closures queue under the mutex and run only when the test calls
    // Drain.
    return [this](std::function<void()> closure) {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(closure));
    };
  }
  // A pool of one thread per work, joined by the test.
  Background::Submitter Submitter() {
    // Starts a real thread for each work item at once. Tests wait for pooled work by joining
    // pool_.back().
    return [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(mutex_);
      pool_.emplace_back(std::move(work));
    };
  }
  void Drain() {
    std::deque<std::function<void()>> posted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The queue is swapped out under the lock and run outside it, so a closure that posts again
      // cannot deadlock on mutex_; its post lands in the next Drain.
      posted.swap(posted_);
    }
    for (auto& closure : posted)
      closure();
  }
  void TearDown() override {
    for (std::thread& thread : pool_)
      if (thread.joinable())
        thread.join();
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::thread> pool_;
};

TEST_F(BackgroundTest, ResultsReachTheWindowOnlyWhileItIsOpen) {
  std::vector<std::string> shown;
  {
    Background background(Poster(), Submitter(), {});
    std::promise<void> ownDone;
    // The promise tells the test that the owned thread has queued its post before the pooled work
    // starts, which fixes the order "own", "pool".
    background.Own("own work", [&] {
      background.Post([&shown] { shown.push_back("own"); });
      ownDone.set_value();
    });
    ownDone.get_future().wait();
    background.Pooled("pooled work",
                      [&] { background.Post([&shown] { shown.push_back("pool"); }); });
    pool_.back().join();
    Drain();
    EXPECT_EQ(shown, (std::vector<std::string>{"own", "pool"}));
    // This closure is posted while the window is open but drained only after StopAndWait, and it
    // never runs. Openness is therefore checked when a closure runs, not when it is posted.
    background.Post([&shown] { shown.push_back("late"); });
    // The returned function can be kept and asked later; it turns false once StopAndWait has run.
    const std::function<bool()> open = background.OpenCheck();
    EXPECT_TRUE(open());
    background.StopAndWait();
    EXPECT_FALSE(open());
    Drain();
    EXPECT_EQ(shown.size(), 2u) << "a closure for a closed window ran";
    // No work is taken once stopped.
    bool ran = false;
    background.Own("after", [&ran] { ran = true; });
    background.Pooled("after", [&ran] { ran = true; });
    EXPECT_FALSE(ran);
  }
}

TEST_F(BackgroundTest, AWorkThatThrowsIsLoggedAndItsFailureShown) {
  Background background(Poster(), Submitter(), {});
  std::atomic<int> failures{0};
  std::promise<void> thrown;
  // The third argument runs on the UI thread when the work throws. Both a std::exception and an
  // int thrown by pooled work lead to it.
  background.Own(
      "a standard exception",
      [&thrown] {
        thrown.set_value();
        throw std::runtime_error("disk full");
      },
      [&failures] { ++failures; });
  thrown.get_future().wait();
  background.Pooled(
      "another exception", [] { throw 7; }, [&failures] { ++failures; });
  pool_.back().join();
  // The owned thread posts after the throw; wait until both failures are queued.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.size() == 2)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Drain();
  EXPECT_EQ(failures.load(), 2);
}

TEST_F(BackgroundTest, StoppingAsksRunningWorkToEndAndWaitsForIt) {
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> ownEnded{false};
  std::atomic<bool> pooledEnded{false};
  // The third constructor argument is called by StopAndWait. Owned work here watches the flag it
  // sets, while pooled work polls Stopping(). StopAndWait returns only after both have ended.
  Background background(Poster(), Submitter(), [&stopAsked] { stopAsked = true; });
  std::promise<void> started;
  background.Own("a long work", [&] {
    started.set_value();
    while (!stopAsked)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ownEnded = true;
  });
  started.get_future().wait();
  std::promise<void> pooledStarted;
  background.Pooled("a pooled work", [&] {
    pooledStarted.set_value();
    while (!background.Stopping())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pooledEnded = true;
  });
  pooledStarted.get_future().wait();
  background.StopAndWait();
  EXPECT_TRUE(stopAsked);
  EXPECT_TRUE(ownEnded);
  EXPECT_TRUE(pooledEnded);
}

// At the program's end the host stops its pool before the window goes: work queued then never
// starts, and the window's close must not wait for it (nor the work run late).
TEST_F(BackgroundTest, PooledWorkThatNeverStartedIsNotWaitedFor) {
  std::vector<std::function<void()>> stalled;
  bool ran = false;
  {
    Background background(
        Poster(), [&stalled](std::function<void()> work) { stalled.push_back(std::move(work)); },
        {});
    background.Pooled("queued behind a stopped pool", [&ran] { ran = true; });
    background.StopAndWait();
  }
  ASSERT_EQ(stalled.size(), 1u);
  // The stored wrapper runs after the Background object is gone and does not call the work, so ran
  // stays false.
  stalled.front()();
  EXPECT_FALSE(ran);
}

// ---- The export

TEST(ExportReportTest, FailuresSayWhy) {
  const fs::path backup = FreshFolder("workspace-export");
  const ExportTexts texts{
      .noDescription = "no description", .incomplete = "incomplete", .chatMissing = "chat missing"};
  // emptyScan never answers. finishedScan records the folder it was given and sends a media count,
  // the closing envelope and a success reply, but no chat.
  const auto emptyScan = [](const std::string&, const std::function<void(std::string_view)>&) {};
  std::string scanned;
  const auto finishedScan = [&scanned](const std::string& dir,
                                       const std::function<void(std::string_view)>& onAnswer) {
    scanned = dir;
    // The media count the backend sends once it has read the database, then the end.
    onAnswer(
        R"({"stage":1,"stage_total":2,"status":1,"sub_command_type":"S","type":1,"sub_type":0,"result":{"count":0}})");
    onAnswer(
        R"({"stage":0,"stage_total":0,"status":1,"sub_command_type":"S","type":0,"sub_type":0,"result":{}})");
    onAnswer(R"({"stage":0,"status":1,"sub_command_type":"S","error_code":0})");
  };

  ExportRequest request;
  request.backupDir = backup.string() + "/";
  request.format = ReportFormat::kJson;
  // Without a description the export fails at once with that text and produces no output.
  ExportResult result = ExportReport(request, texts, emptyScan);
  EXPECT_TRUE(result.out.empty());
  EXPECT_EQ(result.error, "no description");

  // With a description but a scan that sends nothing, the stream is incomplete and no report.json
  // is left behind.
  std::ofstream(backup / kDescriptionFile) << R"({"deviceId":"127.0.0.1:5555","key":"00"})";
  result = ExportReport(request, texts, emptyScan);
  EXPECT_TRUE(result.out.empty());
  EXPECT_EQ(result.error, "incomplete");
  EXPECT_FALSE(fs::exists(backup / "report.json"));

  request.chatId = 9;
  request.chatJid = "49@s.whatsapp.net";
  // The scan receives backupDir exactly as given, trailing slash included. A requested chat that
  // the finished stream never names gives "chat missing", and no one-chat file is left.
  result = ExportReport(request, texts, finishedScan);
  EXPECT_EQ(scanned, backup.string() + "/");
  EXPECT_TRUE(result.out.empty());
  EXPECT_EQ(result.error, "chat missing");
  EXPECT_FALSE(fs::exists(backup / "report-chat-9.json"));
  fs::remove_all(backup);
}

// ---- Media

// What the window shows or hands to the desktop's opener: only files below the backup's device
// folder, whatever the phone's database names.
TEST(BackupMediaFileTest, OnlyFilesInsideTheDeviceFolder) {
  const fs::path backup = FreshFolder("workspace-media");
  const fs::path outside = FreshFolder("workspace-media-outside");
  const fs::path device = backup / "127.0.0.1:5555";
  fs::create_directories(device / "Media" / "Photos");
  std::ofstream(device / "Media" / "Photos" / "IMG-1.jpg") << "picture";
  std::ofstream(outside / "secret.pdf") << "not the backup's";
  fs::create_symlink(outside / "secret.pdf", device / "Media" / "Photos" / "link.pdf");
  // One symlink points at a file outside the backup and one at a whole outside folder, so both the
  // file and the directory cases must be refused.
  fs::create_symlink(outside, device / "Media" / "Out");

  // Without a description nothing is found, not even the file that is there.
  EXPECT_TRUE(BackupMediaFile(backup, "Media/Photos/IMG-1.jpg").empty());
  // The deviceId written here is the folder created above, so the device folder is found only
  // through the description.
  std::ofstream(backup / kDescriptionFile) << R"({"deviceId":"127.0.0.1:5555","key":"00"})";
  struct Case {
    std::string path;
    bool found;
  };
  // Absolute paths, ".." escapes (direct or after a real segment), symlinked files, symlinked
  // folders, missing files and the empty path all give an empty result.
  const Case cases[] = {
      {"Media/Photos/IMG-1.jpg", true},
      {"Media/Photos/missing.jpg", false},
      {(outside / "secret.pdf").string(), false},
      {"../" + outside.filename().string() + "/secret.pdf", false},
      {"Media/../../" + outside.filename().string() + "/secret.pdf", false},
      {"Media/Photos/link.pdf", false},
      {"Media/Out/secret.pdf", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path file = BackupMediaFile(backup, c.path);
    EXPECT_EQ(!file.empty(), c.found);
    if (c.found) {
      // A found file is compared with its canonical form, so the returned path has no symlinks or
      // dot segments.
      EXPECT_EQ(file, fs::canonical(device / c.path));
    }
  }
  fs::remove_all(backup);
  fs::remove_all(outside);
}

}  // namespace
}  // namespace workspace
