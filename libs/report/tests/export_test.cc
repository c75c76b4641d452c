// ExportBackup: what each way a backup or its scan stream can fall short gives, and that a
// report is only put in place when the stream was complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "report/backup.h"
#include "report/export.h"

namespace {

namespace fs = std::filesystem;
using ostrevan::report::ExportBackup;
using ostrevan::report::ExportCalls;
using ostrevan::report::ExportFormat;
using ostrevan::report::ExportOptions;
using ostrevan::report::ExportResult;
using ostrevan::report::ExportStatus;
using ostrevan::report::ScanRun;

const char kMedia[] =
    R"({"stage":1,"stage_total":3,"status":2,"sub_command_type":"S","type":1,"sub_type":0,"result":{"count":0}})";
const char kMediaMap[] =
    R"({"stage":2,"stage_total":3,"status":2,"sub_command_type":"S","type":1,"sub_type":0,"result":{}})";
const char kMediaEnd[] =
    R"({"stage":3,"stage_total":3,"status":2,"sub_command_type":"S","type":1,"sub_type":0,"result":{}})";
const char kChats[] =
    R"({"stage":1,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{"count":1}})";
const char kChat[] =
    R"({"stage":2,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{"id":5,"name":"","jid":"4915112345678@s.whatsapp.net","message_count":1}})";
const char kMessages[] =
    R"({"stage":3,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":[{"status":0,"text":"See you","message_type":0,"is_from_me":1,"media_item":"","date":"2023-03-12 18:00:00"}]})";
const char kChatEnd[] =
    R"({"stage":4,"stage_total":4,"status":2,"sub_command_type":"S","type":0,"sub_type":0,"result":{}})";
const char kFinal[] =
    R"({"stage":0,"stage_total":0,"status":1,"sub_command_type":"S","type":0,"sub_type":0,"result":{}})";
const char kReply[] = R"({"stage":0,"status":1,"sub_command_type":"S","error_code":0})";
const char kFailedReply[] = R"({"stage":0,"status":6,"sub_command_type":"S","error_code":7})";

const std::vector<const char*> kWhole = {kMedia,    kMediaMap, kMediaEnd, kChats, kChat,
                                         kMessages, kChatEnd,  kFinal,    kReply};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ExportBackupTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each case runs as a process of its own, side by side with the others: a folder of its own.
    backup_ = fs::temp_directory_path() /
              ("report-export-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(std::random_device()()));
    fs::create_directories(backup_ / "phone" / "Databases");
  }
  void TearDown() override { fs::remove_all(backup_); }

  void Describe(const std::string& deviceId) {
    std::ofstream(backup_ / "Device.json")
        << R"({"deviceId":")" << deviceId << R"(","model":"Pixel","key":"00112233"})";
  }

  fs::path backup_;
};

TEST_F(ExportBackupTest, EachShortfallHasItsStatusAndWritesNothing) {
  struct Case {
    const char* name;
    const char* deviceId;  // null: no description
    bool databaseAccepted;
    ScanRun run;
    std::vector<const char*> answers;
    const char* chatJid;
    ExportStatus status;
    bool scanned;
  };
  const std::vector<const char*> noFinal = {kMedia, kMediaMap, kMediaEnd, kChats,
                                            kChat,  kMessages, kChatEnd,  kReply};
  const std::vector<const char*> failed = {kMedia, kFailedReply};
  const Case cases[] = {
      {"no description", nullptr, true, {}, kWhole, nullptr, ExportStatus::kNoDescription, false},
      {"device id leaves the folder",
       "../phone",
       true,
       {},
       kWhole,
       nullptr,
       ExportStatus::kNoDescription,
       false},
      {"database refused", "phone", false, {}, kWhole, nullptr, ExportStatus::kRefused, false},
      {"scan not run", "phone", true, {false, 0, false}, {}, nullptr, ExportStatus::kRefused, true},
      {"no answer", "phone", true, {true, 0, false}, {}, nullptr, ExportStatus::kNoAnswer, true},
      {"stopped",
       "phone",
       true,
       {true, 3, true},
       {kMedia, kMediaMap},
       nullptr,
       ExportStatus::kStopped,
       true},
      {"backend failed",
       "phone",
       true,
       {true, 2, false},
       failed,
       nullptr,
       ExportStatus::kBackendFailed,
       true},
      {"ended early",
       "phone",
       true,
       {true, 8, false},
       noFinal,
       nullptr,
       ExportStatus::kIncomplete,
       true},
      {"chat missing",
       "phone",
       true,
       {true, 9, false},
       kWhole,
       "1@g.us",
       ExportStatus::kChatMissing,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(backup_ / "Device.json");
    if (c.deviceId != nullptr) {
      Describe(c.deviceId);
    }
    ExportOptions options;
    options.backupDir = backup_;
    options.format = ExportFormat::kJson;
    if (c.chatJid != nullptr) {
      options.chatJid = c.chatJid;
    }
    bool scanned = false;
    ExportCalls calls;
    calls.checkDatabase = [&c](const auto&, const std::string& path) {
      const std::string tail = "/phone/Databases/msgstore.db";
      EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
      return c.databaseAccepted;
    };
    calls.scan = [&](const std::string& dir, const ostrevan::report::ScanAnswer& take) {
      scanned = true;
      EXPECT_EQ(dir, backup_.string() + "/");
      for (const char* answer : c.answers) {
        take(answer);
      }
      return c.run;
    };
    const ExportResult result = ExportBackup(options, calls);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(scanned, c.scanned);
    EXPECT_FALSE(fs::exists(backup_ / "report.json"));
    if (c.status == ExportStatus::kBackendFailed) {
      EXPECT_EQ(result.backendErrorCode, 7);
    }
  }
}

TEST_F(ExportBackupTest, CompleteStreamPutsTheReportInPlaceWithoutTheKey) {
  Describe("phone");
  std::ofstream(backup_ / "report.json") << "earlier";
  ExportOptions options;
  options.backupDir = backup_.string() + "/";
  options.format = ExportFormat::kJson;
  options.timeZone = "UTC";
  std::vector<std::string> problems;
  ExportCalls calls;
  calls.contactsProblem = [&problems](const std::string& problem) { problems.push_back(problem); };
  calls.scan = [](const std::string&, const ostrevan::report::ScanAnswer& take) {
    for (const char* answer : kWhole) {
      take(answer);
    }
    return ScanRun{true, static_cast<int64_t>(kWhole.size()), false};
  };
  const ExportResult result = ExportBackup(options, calls);
  ASSERT_EQ(result.status, ExportStatus::kWritten) << result.error;
  EXPECT_EQ(result.report, backup_ / "report.json");
  EXPECT_EQ(result.deviceId, "phone");
  EXPECT_EQ(result.chats, 1);
  EXPECT_EQ(result.messages, 1);
  EXPECT_TRUE(problems.empty());  // no wa.db: no names, and nothing to complain about
  const std::string text = ReadAll(result.report);
  EXPECT_NE(text.find("See you"), std::string::npos);
  EXPECT_NE(text.find("\"Pixel\""), std::string::npos);
  EXPECT_EQ(text.find("00112233"), std::string::npos);
}

// The description as the front ends read it: without its key, and only when its deviceId names
// one folder inside the backup.
TEST_F(ExportBackupTest, TheDescriptionLosesItsKeyAndStaysInsideTheBackup) {
  struct Case {
    const char* text;
    bool read;
  };
  const Case cases[] = {
      {R"({"productModel":"Pixel 7","key":"0123","deviceId":"127.0.0.1:5555"})", true},
      {R"({"key":"0123"})", false},
      {R"({"deviceId":7})", false},
      {R"({"deviceId":".."})", false},
      {R"({"deviceId":"../elsewhere"})", false},
      {R"({"deviceId":""})", false},
      {"[1]", false},
      {"not json", false},
  };
  const std::string dirText = backup_.string() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(backup_ / "Device.json", std::ios::trunc) << c.text;
    ostrevan::report::BackupDescription description;
    ASSERT_EQ(ostrevan::report::ReadBackupDescription(dirText, &description), c.read);
    if (c.read) {
      EXPECT_EQ(description.deviceId, "127.0.0.1:5555");
      EXPECT_FALSE(description.device.HasMember("key"));
      EXPECT_TRUE(description.device.HasMember("productModel"));
    }
  }
  fs::remove(backup_ / "Device.json");
  ostrevan::report::BackupDescription description;
  EXPECT_FALSE(ostrevan::report::ReadBackupDescription(dirText, &description));
}

}  // namespace
