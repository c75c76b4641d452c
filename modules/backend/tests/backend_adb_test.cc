// End to end through the real bus: the AndroidBridge and Fernhook plug-ins are loaded from the
// product tree with the host's loader; the bridge runs the real adb client against simulated
// phones (phone-sim), the backend runs the real decrypter Varnel and the product's OCR program.
// The phones hold message databases made by msgstore-fixture and encrypted with crypt15-encode,
// and a screen drawn by key-screen.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend_test_support.h"
#include "marrow/process.h"
#include "marrow/task.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "msgstore_fixture/fixture.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/plugin_loader.h"
#include "simulated_phone.h"

namespace fernhook_test {
namespace {

namespace fs = std::filesystem;

constexpr const auto& kHave = fernhook::kCommandIsHaveEncryptBackup;
constexpr const auto& kDoOne = fernhook::kCommandDoOneEncryptBackup;
constexpr const auto& kScreencap = fernhook::kCommandDoScreencapKey;
constexpr const auto& kOcr = fernhook::kCommandDoOcrKeyScreenshot;

constexpr char kRootMedia[] = "sdcard/Android/media/com.whatsapp/WhatsApp/";
constexpr char kRootLegacy[] = "sdcard/WhatsApp/";
constexpr char kKey[] = "3f1a9c04b7e25d6880aa1f3e9c7b2d4065f8e1a3c9b70d2e4f6a8c1e3b5d7f90";
constexpr char kWrongKey[] = "0000000000000000000000000000000000000000000000000000000000000001";

std::string StatusReply(const char* command, int status, int errorCode) {
  return std::string("{\"stage\":0,\"status\":") + std::to_string(status) +
         ",\"sub_command_type\":\"" + command + "\",\"error_code\":" + std::to_string(errorCode) +
         "}";
}

std::string Stage(int stage) {
  return "{\"stage\":" + std::to_string(stage) + ",\"stage_total\":4,\"status\":2," +
         "\"sub_command_type\":\"" + kDoOne + "\",\"type\":0,\"sub_type\":0,\"result\":{}}";
}

std::string ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(gen() & 0xff);
  return bytes;
}

// ---- The bus --------------------------------------------------------------------------------

// Results the backend sent, and an optional observer run on the backend's thread.
struct ResultLog {
  std::mutex mutex;
  std::vector<std::string> results;
  std::function<void(const std::string& json)> observer;
};
ResultLog gLog;

extern "C" void CollectResults(CommandMessage* message) {
  if (message->text == nullptr || std::strcmp(message->text, fernhook::kSubSendResult) != 0)
    return;  // the bridge answers the requests
  std::string json = static_cast<const char*>(message->payload);
  if (gLog.observer)
    gLog.observer(json);
  std::lock_guard<std::mutex> lock(gLog.mutex);
  gLog.results.push_back(json);
}

// Once per process: results are collected, the bridge and the backend are loaded.
bool LoadModules() {
  static const bool loaded = [] {
    ostrevan::RegisterHostCommand(fernhook::kCommandPluginReceive, &CollectResults);
    bool bridge =
        ostrevan::LoadPlugin(BASUtilityString::ToWide(ANDROID_BRIDGE_MODULE_FOLDER)) != nullptr;
    bool backend =
        ostrevan::LoadPlugin(BASUtilityString::ToWide(FERNHOOK_MODULE_FOLDER)) != nullptr;
    return bridge && backend;
  }();
  return loaded;
}

// Sends a command as the host does and returns every result it produced.
std::vector<std::string> Send(const char* command, RegisteredTask& task,
                              const std::string& params) {
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.results.clear();
  }
  CommandMessage message;
  std::memset(&message, 0, sizeof(message));
  message.command = command;
  std::string id = task.Id();
  message.taskId = id.c_str();
  std::string paramsCopy = params;
  message.payload = paramsCopy.data();
  ostrevan::SendHostCommand(&message);
  std::lock_guard<std::mutex> lock(gLog.mutex);
  return gLog.results;
}

// ---- The phones -----------------------------------------------------------------------------

// A media file on the phone and in the database.
struct MediaFile {
  std::string relativePath;
  std::string bytes;  // empty: named by the database, but not on the phone
};

std::vector<MediaFile> TestMedia() {
  return {
      {"Media/WhatsApp Images/IMG-20240501-WA0001.jpg", RandomBytes(150 * 1024, 11)},
      {"Media/WhatsApp Voice Notes/202418/PTT-20240501-WA0002.opus", RandomBytes(9000, 12)},
      {"Media/WhatsApp Documents/Offer (final) 2024.pdf", RandomBytes(40 * 1024, 13)},
      {"Media/WhatsApp Images/IMG-20240502-WA0003.jpg", ""},
  };
}

// A message database naming the media files, written to `path`.
void WritePlainDatabase(const fs::path& path, const std::vector<MediaFile>& media) {
  using namespace msgstore_fixture;
  Builder builder(path, Layout::kModern);
  int64_t jid = builder.AddJid(JidRow::User("4915112345678"));
  ChatRow chat;
  chat.jidRowId = jid;
  chat.createdTimestamp = int64_t{1714557600000};
  int64_t chatId = builder.AddChat(chat);
  for (const MediaFile& file : media) {
    MessageRow message;
    message.chatRowId = chatId;
    message.timestamp = int64_t{1714557600000};
    message.messageType = kMessageDocument;
    MediaRow row;
    row.messageRowId = builder.AddMessage(message);
    row.chatRowId = chatId;
    row.filePath = file.relativePath;
    row.fileLength = static_cast<int64_t>(file.bytes.empty() ? 1234 : file.bytes.size());
    row.mimeType = std::string("application/octet-stream");
    builder.AddMedia(row);
  }
  builder.Finish();
}

// Encrypts `plain` with crypt15-encode; "" (and a test failure) when it does not work.
std::string Encrypt(const fs::path& plain, const std::string& key) {
  fs::path out = plain;
  out += ".crypt15";
  BASProcessResult run = BASProcess::Run({CRYPT15_ENCODE, key, plain.string(), out.string()});
  EXPECT_TRUE(run.Succeeded()) << run.output << run.error;
  return ReadLocal(out);
}

// The files of one phone with a backup under `root`, and their plain forms.
struct BackupFiles {
  std::string plainDatabase;
  std::string encryptedDatabase;
  std::map<std::string, std::string> companions;  // by file name
  std::vector<MediaFile> media;
};

BackupFiles MakeBackupFiles(const fs::path& scratch) {
  BackupFiles files;
  files.media = TestMedia();
  fs::path plain = scratch / "msgstore.db";
  WritePlainDatabase(plain, files.media);
  files.plainDatabase = ReadLocal(plain);
  files.encryptedDatabase = Encrypt(plain, kKey);
  // Three of the six companions; the others are missing, as on many phones.
  files.companions = {{"backup_settings.json.crypt15", RandomBytes(300, 21)},
                      {"wa.db.crypt15", RandomBytes(5000, 22)},
                      {"stickers.db.crypt15", RandomBytes(700, 23)}};
  return files;
}

phonesim::PhoneDescription PhoneWithBackup(const BackupFiles& files, const std::string& root,
                                           bool legacy) {
  phonesim::PhoneDescription phone;
  phone.properties = {{"ro.product.model", "Pixel 7"},    {"ro.product.brand", "google"},
                      {"ro.product.name", "panther"},     {"ro.product.device", "panther"},
                      {"ro.build.version.release", "14"}, {"ro.build.version.sdk", "34"},
                      {"net.bt.name", "Android"}};
  phone.packages = {"com.whatsapp", "com.google.android.gms"};
  phone.dumpsys = {{"com.whatsapp",
                    "Packages:\n  Package [com.whatsapp] (4b1c2d):\n    versionName=2.24.9.78\n"}};
  phone.files[root + "Databases/msgstore.db.crypt15"] = files.encryptedDatabase;
  for (const auto& [name, bytes] : files.companions)
    phone.files[root + "Backups/" + name] = bytes;
  for (const MediaFile& file : files.media) {
    if (!file.bytes.empty())
      phone.files[root + file.relativePath] = file.bytes;
  }
  phone.legacy = legacy;
  return phone;
}

class BackendAdbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadModules()) << "AndroidBridge or Fernhook did not load"; }
  void TearDown() override { gLog.observer = nullptr; }

  // Starts the phone and points adb at its server.
  void StartPhone(const phonesim::PhoneDescription& description) {
    std::string error;
    phone_ = phonesim::SimulatedPhone::Start(description, &error);
    ASSERT_TRUE(phone_) << error;
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(phone_->adbServerPort()).c_str(), 1);
  }

  std::string BackupParams(const std::string& backupDir, const char* key) const {
    return "{\"deviceId\":\"" + phone_->serial() + "\",\"backupDir\":\"" + backupDir +
           "\",\"key\":\"" + key + "\"}";
  }

  std::string ProbeBackup() {
    RegisteredTask task;
    std::vector<std::string> results =
        Send(kHave, task, "{\"deviceId\":\"" + phone_->serial() + "\"}");
    return results.size() == 1 ? results[0] : "<" + std::to_string(results.size()) + " results>";
  }

  // Runs the backup command; when `stopAfterStage1`, another thread asks the task to stop once
  // stage 1 has arrived (the backend waits for it, so the stop is in place before its next step).
  std::vector<std::string> Backup(const std::string& backupDir, const char* key,
                                  bool stopAfterStage1 = false) {
    RegisteredTask task;
    std::mutex mutex;
    std::condition_variable changed;
    bool stage1 = false;
    bool stopSet = false;
    std::thread stopper;
    if (stopAfterStage1) {
      stopper = std::thread([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stage1; });
        task.Task()->status.store(kDhTaskStatusStop);
        stopSet = true;
        changed.notify_all();
      });
      gLog.observer = [&](const std::string& json) {
        if (json != Stage(1))
          return;
        std::unique_lock<std::mutex> lock(mutex);
        stage1 = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stopSet; });
      };
    }
    std::vector<std::string> results = Send(kDoOne, task, BackupParams(backupDir, key));
    gLog.observer = nullptr;
    if (stopper.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stage1 = true;  // releases the stopper should stage 1 never have come
      }
      changed.notify_all();
      stopper.join();
    }
    EXPECT_EQ(task.Status(), kDhTaskStatusDone);
    return results;
  }

  // Checks a complete backup of `files` pulled from `root` into `backupDir`.
  void ExpectCompleteBackup(const std::string& backupDir, const BackupFiles& files) {
    const fs::path device = fs::path(backupDir) / phone_->serial();
    const fs::path databases = device / "Databases";
    EXPECT_TRUE(ReadLocal(databases / "msgstore.db.crypt15") == files.encryptedDatabase);
    EXPECT_TRUE(ReadLocal(databases / "msgstore.db") == files.plainDatabase)
        << "the decrypted database differs from the plain one";
    for (const auto& [name, bytes] : files.companions)
      EXPECT_TRUE(ReadLocal(databases / name) == bytes) << name;
    EXPECT_FALSE(fs::exists(databases / "wallpapers.backup.crypt15"));
    for (const MediaFile& file : files.media) {
      if (file.bytes.empty()) {
        EXPECT_FALSE(fs::exists(device / file.relativePath)) << file.relativePath;
      } else {
        EXPECT_TRUE(ReadLocal(device / file.relativePath) == file.bytes) << file.relativePath;
      }
    }
    rapidjson::Document description = ParseJson(ReadLocal(fs::path(backupDir) / "Device.json"));
    ASSERT_TRUE(description.IsObject());
    EXPECT_EQ(std::string(description["deviceId"].GetString()), phone_->serial());
    EXPECT_EQ(std::string(description["productModel"].GetString()), "Pixel 7");
    EXPECT_EQ(std::string(description["whatsAppVersion"].GetString()), "2.24.9.78");
    EXPECT_EQ(std::string(description["displayName"].GetString()), "Google Pixel 7");
    // SHA-256 of kKey, first 16 hexadecimal digits.
    EXPECT_EQ(std::string(description["key"].GetString()), "sha256:" + KeyFingerprintHex());
    EXPECT_EQ(ReadLocal(fs::path(backupDir) / "Device.json").find(kKey), std::string::npos);
  }

  static std::string KeyFingerprintHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(kKey, std::strlen(kKey), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < 8 && i < length; ++i) {
      std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
      hex += pair;
    }
    return hex;
  }

  std::vector<std::string> CompleteRun() const {
    return {Stage(1), Stage(2), Stage(3), Stage(4), StatusReply(kDoOne, 1, 0)};
  }

  TempFolder scratch_;
  std::unique_ptr<phonesim::SimulatedPhone> phone_;
};

// A current phone with the backup under the first root: the probe, a complete backup into a
// folder with spaces, a wrong key (into a fresh folder, and over the complete backup, which
// stays intact), a stop request, and the probe once the backup is gone.
TEST_F(BackendAdbTest, BackupFromTheFirstRoot) {
  BackupFiles files = MakeBackupFiles(scratch_.Path());
  ASSERT_FALSE(files.encryptedDatabase.empty());
  ASSERT_NO_FATAL_FAILURE(StartPhone(PhoneWithBackup(files, kRootMedia, false)));
  EXPECT_EQ(ProbeBackup(), StatusReply(kHave, 1, 0));

  const std::string backupDir = scratch_.Dir() + "My Backups/2024 05/";
  EXPECT_EQ(Backup(backupDir, kKey), CompleteRun());
  ExpectCompleteBackup(backupDir, files);

  // A wrong key: stage 1 went out, then the decrypter's failure; no description.
  const std::string freshDir = scratch_.Dir() + "wrong key/";
  EXPECT_EQ(Backup(freshDir, kWrongKey),
            (std::vector<std::string>{Stage(1), StatusReply(kDoOne, 6, 6)}));
  EXPECT_FALSE(fs::exists(fs::path(freshDir) / "Device.json"));
  EXPECT_FALSE(fs::exists(fs::path(freshDir) / phone_->serial() / "Databases" / "msgstore.db"));

  // The same over the complete backup: its database and description stay as they were.
  const std::string description = ReadLocal(fs::path(backupDir) / "Device.json");
  EXPECT_EQ(Backup(backupDir, kWrongKey),
            (std::vector<std::string>{Stage(1), StatusReply(kDoOne, 6, 6)}));
  ExpectCompleteBackup(backupDir, files);
  EXPECT_EQ(ReadLocal(fs::path(backupDir) / "Device.json"), description);

  // A stop request from another thread once stage 1 has arrived.
  const std::string stoppedDir = scratch_.Dir() + "stopped/";
  EXPECT_EQ(Backup(stoppedDir, kKey, true),
            (std::vector<std::string>{Stage(1), StatusReply(kDoOne, 6, 1)}));
  EXPECT_FALSE(fs::exists(fs::path(stoppedDir) / "Device.json"));

  // Without the backup files the probe answers "none".
  fs::remove_all(phone_->HostPath(std::string(kRootMedia) + "Databases"));
  EXPECT_EQ(ProbeBackup(), StatusReply(kHave, 1, 1));
}

// A current phone with the backup only under "sdcard/WhatsApp/": adb reports the first root's
// database as "failed to stat remote object ... No such file or directory"; the second root
// serves the whole backup and the run ends with error_code 0. A stop after stage 1 shows the
// error_code 5 recorded by the failed pull.
TEST_F(BackendAdbTest, BackupOnlyUnderTheSecondRoot) {
  BackupFiles files = MakeBackupFiles(scratch_.Path());
  ASSERT_NO_FATAL_FAILURE(StartPhone(PhoneWithBackup(files, kRootLegacy, false)));
  EXPECT_EQ(ProbeBackup(), StatusReply(kHave, 1, 0));
  const std::string backupDir = scratch_.Dir() + "backups/";
  EXPECT_EQ(Backup(backupDir, kKey), CompleteRun());
  ExpectCompleteBackup(backupDir, files);
  EXPECT_EQ(Backup(scratch_.Dir() + "stopped/", kKey, true),
            (std::vector<std::string>{Stage(1), StatusReply(kDoOne, 6, 5)}));
}

// An old phone without features: adb uses the old protocol and reports a missing remote file
// as "does not exist".
TEST_F(BackendAdbTest, LegacyPhone) {
  BackupFiles files = MakeBackupFiles(scratch_.Path());
  ASSERT_NO_FATAL_FAILURE(StartPhone(PhoneWithBackup(files, kRootLegacy, true)));
  EXPECT_EQ(ProbeBackup(), StatusReply(kHave, 1, 0));
  const std::string backupDir = scratch_.Dir() + "backups/";
  EXPECT_EQ(Backup(backupDir, kKey), CompleteRun());
  ExpectCompleteBackup(backupDir, files);
  fs::remove_all(phone_->HostPath(std::string(kRootLegacy) + "Databases"));
  EXPECT_EQ(ProbeBackup(), StatusReply(kHave, 1, 1));
}

// The phone shows its key; the screenshot lands on the computer and the OCR reads the key.
TEST_F(BackendAdbTest, ScreenshotAndOcr) {
  const fs::path screen = scratch_.Path() / "screen.png";
  BASProcessResult drawn =
      BASProcess::Run({KEY_SCREEN, "--out", screen.string(), "--key", kKey, "--style", "phone"});
  ASSERT_TRUE(drawn.Succeeded()) << drawn.output << drawn.error;
  phonesim::PhoneDescription phone;
  phone.properties = {{"ro.product.model", "Pixel 7"}};
  phone.screen = ReadLocal(screen);
  ASSERT_NO_FATAL_FAILURE(StartPhone(phone));

  // The phone's copy of the picture shows the key: it goes after the pull, also when the pull
  // failed (here: no folder on the computer to receive it).
  const fs::path onPhone = phone_->HostPath("/data/local/tmp/64DigitKey.png");
  ASSERT_FALSE(onPhone.empty());
  RegisteredTask failedTask;
  std::vector<std::string> failed =
      Send(kScreencap, failedTask,
           "{\"deviceId\":\"" + phone_->serial() + "\",\"outputDir\":\"" + scratch_.Dir() +
               "missing/\"}");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("\"status\":6"), std::string::npos) << failed[0];
  EXPECT_FALSE(fs::exists(onPhone));

  const std::string outputDir = scratch_.Dir() + "key pictures/";
  fs::create_directories(outputDir);
  RegisteredTask captureTask;
  std::vector<std::string> captured =
      Send(kScreencap, captureTask,
           "{\"deviceId\":\"" + phone_->serial() + "\",\"outputDir\":\"" + outputDir + "\"}");
  const std::string picture = outputDir + "64DigitKey.png";
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0], "{\"stage\":0,\"stage_total\":0,\"status\":1,\"sub_command_type\":\"" +
                             std::string(kScreencap) +
                             "\",\"type\":0,\"sub_type\":0,\"result\":{\"path\":\"" + picture +
                             "\"}}");
  EXPECT_TRUE(ReadLocal(picture) == phone.screen);
  EXPECT_FALSE(fs::exists(onPhone));

  // The product's OCR program, as the product tree has it.
  BASUtilityApp::SetProductInstallDir(BASUtilityString::ToWide(OSTREVAN_PRODUCT_DIR).c_str());
  if (!fs::exists(fs::path(OSTREVAN_PRODUCT_DIR) / "bin" / "tesseract" / "tesseract"))
    GTEST_SKIP() << "the product's OCR program is not built";
  RegisteredTask ocrTask;
  std::vector<std::string> read = Send(kOcr, ocrTask, "{\"path\":\"" + picture + "\"}");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], "{\"stage\":0,\"stage_total\":0,\"status\":1,\"sub_command_type\":\"" +
                         std::string(kOcr) + "\",\"type\":0,\"sub_type\":0,\"result\":{\"key\":\"" +
                         kKey + "\"}}");
  EXPECT_FALSE(fs::exists(picture + ".txt"));
  EXPECT_TRUE(fs::exists(picture));
}

}  // namespace
}  // namespace fernhook_test
