// The real AndroidBridge library, loaded from the product tree with the host's loader and sent
// requests over the bus the way the backend sends them, against a simulated phone reached by
// the real adb client through a private adb server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "marrow/process.h"
#include "marrow/task.h"
#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/phone_requests.h"
#include "ostrevan/plugin_loader.h"
#include "simulated_phone.h"

namespace android_bridge_test {
namespace {

namespace fs = std::filesystem;

constexpr char kReceive[] = "LIBMODULE_PLUGIN_COMMAND_RECEIVE";
constexpr char kAdbCommand[] = "LIBPLATFORM_DO_ADB_COMMAND";
constexpr char kExecProgram[] = "LIBPLATFORM_EXEC_PROGRAM_COMMAND";
constexpr char kDisplayName[] = "LIBPLATFORM_GET_MOBILE_DISPLAY_NAME";
constexpr char kSendResult[] = "LIBMODULE_PLUGIN_SEND_RESULT";

constexpr char kDatabases[] = "sdcard/WhatsApp/Databases";
constexpr char kDatabase[] = "sdcard/WhatsApp/Databases/msgstore.db.crypt15";
constexpr char kMedia[] = "sdcard/WhatsApp/Media/WhatsApp Images/IMG 0001.jpg";
constexpr char kBig[] = "sdcard/Download/big.bin";

// The Android server path the host answers; empty = none (the host leaves wideText null).
std::wstring gServerPath;
int gServerPathQueries = 0;

extern "C" void AnswerServerPath(CommandMessage* message) {
  ++gServerPathQueries;
  if (!gServerPath.empty())
    message->wideText = gServerPath.c_str();
}

// Once per process: the host answers the server path, and the bridge is loaded from the
// product tree.
ostrevan::PluginInfo* LoadBridge() {
  static ostrevan::PluginInfo* plugin = [] {
    ostrevan::RegisterHostCommand("LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH", &AnswerServerPath);
    return ostrevan::LoadPlugin(BASUtilityString::ToWide(ANDROID_BRIDGE_MODULE_FOLDER));
  }();
  return plugin;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(gen() & 0xff);
  return bytes;
}

std::string ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteLocal(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A fresh folder under the temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bridge-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty())
      fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A port nobody listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// One answered (or unanswered) request, as the requester sees it.
struct Reply {
  int64_t result = -1;
  std::string text;
};

// Takes the answer out of a record as the requester must: complete by `length`, NUL after it,
// freed through the answerer's release.
std::string TakeAnswer(TextRecord* record) {
  std::string text;
  if (record->text != nullptr) {
    text.assign(record->text, static_cast<size_t>(record->length));
    EXPECT_EQ(record->text[record->length], '\0');
  }
  if (record->release != nullptr)
    record->release(record->text);
  *record = TextRecord{};
  return text;
}

CommandMessage RequestMessage(const char* request, void* payload) {
  CommandMessage message;
  std::memset(&message, 0, sizeof(message));
  message.command = kReceive;
  message.text = request;
  message.payload = payload;
  return message;
}

// Sends an adb-shaped request as the backend does: its own texts lent with `release` null.
Reply SendAdbShaped(const char* request, const std::string& serial, const std::string& argument) {
  std::string serialCopy = serial;
  std::string argumentCopy = argument;
  PhoneAdbRequest payload{};
  payload.serial = TextRecord{serialCopy.data(), serialCopy.size(), nullptr};
  payload.argument = TextRecord{argumentCopy.data(), argumentCopy.size(), nullptr};
  CommandMessage message = RequestMessage(request, &payload);
  ostrevan::SendHostCommand(&message);
  // The serial is the requester's and stays as it was.
  EXPECT_EQ(payload.serial.text, serialCopy.data());
  EXPECT_EQ(payload.serial.release, nullptr);
  EXPECT_EQ(serialCopy, serial);
  if (message.result != 0) {
    EXPECT_NE(payload.argument.release, nullptr) << "an answer must come with its release";
  }
  Reply reply;
  reply.result = message.result;
  reply.text = TakeAnswer(&payload.argument);
  return reply;
}

Reply SendAdb(const std::string& serial, const std::string& argument) {
  return SendAdbShaped(kAdbCommand, serial, argument);
}

Reply SendDisplayName(const std::string& serial) {
  return SendAdbShaped(kDisplayName, serial, std::string());
}

Reply SendExec(const std::string& commandLine, uint8_t captureOutput = 1,
               const std::string& standardInput = std::string()) {
  std::string lineCopy = commandLine;
  std::string inputCopy = standardInput;
  PhoneExecRequest payload{};
  payload.commandLine = TextRecord{lineCopy.data(), lineCopy.size(), nullptr};
  payload.captureOutput = captureOutput;
  if (!inputCopy.empty())
    payload.standardInput = TextRecord{inputCopy.data(), inputCopy.size(), nullptr};
  CommandMessage message = RequestMessage(kExecProgram, &payload);
  ostrevan::SendHostCommand(&message);
  // The input is the requester's and stays so: read, never replaced.
  EXPECT_EQ(payload.standardInput.text, inputCopy.empty() ? nullptr : inputCopy.data());
  EXPECT_EQ(payload.standardInput.length, inputCopy.size());
  EXPECT_EQ(payload.standardInput.release, nullptr);
  Reply reply;
  reply.result = message.result;
  reply.text = TakeAnswer(&payload.commandLine);
  return reply;
}

phonesim::PhoneDescription ModernPhone() {
  phonesim::PhoneDescription phone;
  phone.properties = {{"ro.product.model", "Pixel 7"},
                      {"ro.product.brand", "google"},
                      {"ro.product.name", "panther"},
                      {"ro.product.device", "panther"},
                      {"ro.build.version.release", "14"}};
  phone.packages = {"com.android.chrome", "com.whatsapp", "com.google.android.gms"};
  phone.dumpsys = {{"com.whatsapp",
                    "Packages:\n  Package [com.whatsapp] (4b1c2d):\n    versionCode=221\n"
                    "    versionName=2.24.9.78\n"}};
  phone.files = {{kDatabase, RandomBytes(300 * 1024, 1)},
                 {std::string(kDatabases) + "/wa.db.crypt15", "small"},
                 {kMedia, RandomBytes(20 * 1024, 2)},
                 {kBig, RandomBytes(5 * 1024 * 1024, 3)}};
  return phone;
}

// One simulated phone and its private adb server per suite; every test reaches that server
// through ANDROID_ADB_SERVER_PORT in this process's environment, which the bridge passes on to
// adb.
class BridgeBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    phone_ = phonesim::SimulatedPhone::Start(ModernPhone(), &error).release();
    startError_ = error;
  }
  static void TearDownTestSuite() {
    delete phone_;
    phone_ = nullptr;
  }

  void SetUp() override {
    plugin_ = LoadBridge();
    ASSERT_NE(plugin_, nullptr) << "AndroidBridge did not load from "
                                << ANDROID_BRIDGE_MODULE_FOLDER;
    ASSERT_NE(phone_, nullptr) << startError_;
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(phone_->adbServerPort()).c_str(), 1);
    gServerPath.clear();
  }

  static phonesim::SimulatedPhone* phone_;
  static std::string startError_;
  ostrevan::PluginInfo* plugin_ = nullptr;
};

phonesim::SimulatedPhone* BridgeBusTest::phone_ = nullptr;
std::string BridgeBusTest::startError_;

TEST_F(BridgeBusTest, LoadsFromProductTreeWithDescriptor) {
  EXPECT_EQ(plugin_->id, "AndroidBridge");
  EXPECT_EQ(plugin_->version, ANDROID_BRIDGE_VERSION);
  EXPECT_EQ(plugin_->recvCommands, std::vector<std::string>{kReceive});
  EXPECT_EQ(plugin_->sendCommands,
            std::vector<std::string>{"LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH"});
}

// The questions the backend asks, answered with the phone's own output, whatever the phone
// command's exit status.
TEST_F(BridgeBusTest, AdbCommandsAnswerWithThePhonesOutput) {
  struct Case {
    const char* argument;
    const char* output;  // exact, or nullptr to check `contains`
    const char* contains;
  };
  const Case cases[] = {
      {"shell getprop ro.product.model", "Pixel 7\n", nullptr},
      {"shell \"pm list package | grep 'com.whatsapp'\"", "package:com.whatsapp\n", nullptr},
      // grep finds nothing and exits 1: still an answer, "not installed".
      {"shell \"pm list package | grep 'com.example.absent'\"", "", nullptr},
      {"shell \"dumpsys package com.whatsapp |grep versionName\"", "    versionName=2.24.9.78\n",
       nullptr},
      {"shell \"ls -l 'sdcard/WhatsApp/Databases'\"", nullptr, "msgstore.db.crypt15"},
      {"shell \"ls -l 'sdcard/Android/media/com.whatsapp/WhatsApp/Databases'\"", nullptr,
       "No such file or directory"},
      // Standard error comes back too, in order.
      {"shell \"echo one; echo two >&2; echo three\"", "one\ntwo\nthree\n", nullptr},
  };
  for (const Case& c : cases) {
    Reply reply = SendAdb(phone_->serial(), c.argument);
    EXPECT_EQ(reply.result, 1) << c.argument << ": " << reply.text;
    if (c.output != nullptr) {
      EXPECT_EQ(reply.text, c.output) << c.argument;
    } else {
      EXPECT_NE(reply.text.find(c.contains), std::string::npos) << c.argument << ": " << reply.text;
    }
  }
}

TEST_F(BridgeBusTest, PullsFilesIntoFoldersWithSpaces) {
  TempDir dir;
  fs::path databases = dir.path() / "x y" / "Databases";
  fs::create_directories(databases);
  fs::path media = dir.path() / "x y" / "Media";
  fs::create_directories(media);

  // The database pull (phone path bare, local path quoted) and a media pull (both quoted).
  fs::path localDatabase = databases / "msgstore.db.crypt15";
  Reply reply = SendAdb(phone_->serial(),
                        std::string("pull ") + kDatabase + " \"" + localDatabase.string() + "\"");
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_EQ(reply.text.find("does not exist"), std::string::npos) << reply.text;
  EXPECT_EQ(ReadLocal(localDatabase), ReadLocal(phone_->HostPath(kDatabase)));

  fs::path localMedia = media / "IMG 0001.jpg";
  reply = SendAdb(phone_->serial(),
                  std::string("pull \"") + kMedia + "\" \"" + localMedia.string() + "\"");
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_EQ(ReadLocal(localMedia), ReadLocal(phone_->HostPath(kMedia)));
}

// A missing remote file is the phone's answer: result 1 and adb's text unchanged, which the
// backend judges (current phones: "failed to stat remote object ... No such file or
// directory", old ones: "remote object ... does not exist").
TEST_F(BridgeBusTest, PullOfAMissingFileIsAnswered) {
  TempDir dir;
  const std::string missing =
      "sdcard/Android/media/com.whatsapp/WhatsApp/Databases/"
      "msgstore.db.crypt15";
  fs::path local = dir.path() / "msgstore.db.crypt15";
  Reply reply = SendAdb(phone_->serial(), "pull " + missing + " \"" + local.string() + "\"");
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_NE(reply.text.find("'" + missing + "'"), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("failed to stat remote object"), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("No such file or directory"), std::string::npos) << reply.text;
  EXPECT_FALSE(fs::exists(local));
}

TEST_F(BridgeBusTest, FiveMegabytesOfOutputAnsweredCompletely) {
  Reply reply = SendAdb(phone_->serial(), std::string("shell cat ") + kBig);
  EXPECT_EQ(reply.result, 1);
  ASSERT_EQ(reply.text.size(), 5u * 1024 * 1024);
  EXPECT_TRUE(reply.text == ReadLocal(phone_->HostPath(kBig)));
}

// A phone adb cannot reach is no answer: otherwise adb's own message would read as output
// (a missing phone would "have WhatsApp").
TEST_F(BridgeBusTest, PhonesThatCannotBeReachedAreNotAnswered) {
  const char* const serials[] = {"127.0.0.1:1", "R58M42ABCDE", ""};
  for (const char* serial : serials) {
    Reply reply = SendAdb(serial, "shell \"pm list package | grep 'com.whatsapp'\"");
    EXPECT_EQ(reply.result, 0) << serial << ": " << reply.text;
    reply = SendDisplayName(serial);
    EXPECT_EQ(reply.result, 0) << serial << ": " << reply.text;
  }
  // Nothing to run is no answer either.
  EXPECT_EQ(SendAdb(phone_->serial(), "").result, 0);
}

// With no adb server on the port, adb starts one and reports the phone missing; its notices
// about the start do not make that an answer. The server it started is stopped by its port.
TEST_F(BridgeBusTest, AFreshServerWithoutThePhoneIsNotAnAnswer) {
  int port = FreePort();
  ASSERT_NE(port, 0);
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port).c_str(), 1);
  Reply reply = SendAdb(phone_->serial(), "shell getprop ro.product.model");
  BASProcess::Run({phone_->adbPath(), "-P", std::to_string(port), "kill-server"});
  EXPECT_EQ(reply.result, 0) << reply.text;
  EXPECT_NE(reply.text.find("not found"), std::string::npos) << reply.text;
}

TEST_F(BridgeBusTest, DisplayNameFromBrandAndModelElseSerial) {
  Reply reply = SendDisplayName(phone_->serial());
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_EQ(reply.text, "Google Pixel 7");

  phonesim::PhoneDescription bare = ModernPhone();
  bare.properties.erase("ro.product.brand");
  bare.properties.erase("ro.product.model");
  ASSERT_TRUE(phone_->UpdateDescription(bare));
  reply = SendDisplayName(phone_->serial());
  ASSERT_TRUE(phone_->UpdateDescription(ModernPhone()));
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_EQ(reply.text, phone_->serial());
}

// The adb client is the host's Android server path when it names one, else adb from PATH.
TEST_F(BridgeBusTest, AdbProgramIsTheServerPathElseAdbFromPath) {
  TempDir dir;
  fs::path marker = dir.path() / "used";
  // A wrapper that notes its use, then runs the real client.
  auto writeWrapper = [&](const fs::path& path, const std::string& tag) {
    WriteLocal(path, "#!/bin/sh\necho " + tag + " \"$@\" >> '" + marker.string() + "'\nexec '" +
                         phone_->adbPath() + "' \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
  };
  fs::path serverPath = dir.path() / "server tools" / "adb-server";
  fs::create_directories(serverPath.parent_path());
  writeWrapper(serverPath, "server");
  fs::path pathFolder = dir.path() / "bin";
  fs::create_directories(pathFolder);
  writeWrapper(pathFolder / "adb", "path");

  const std::string question = "shell getprop ro.product.model";
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (pathFolder.string() + ":" + oldPath).c_str(), 1);

  int queries = gServerPathQueries;
  Reply fromPath = SendAdb(phone_->serial(), question);
  EXPECT_GT(gServerPathQueries, queries) << "the bridge did not ask the host";
  std::string usedFromPath = ReadLocal(marker);

  gServerPath = BASUtilityString::ToWide(serverPath.string());
  fs::remove(marker);
  Reply fromServerPath = SendAdb(phone_->serial(), question);
  std::string usedFromServerPath = ReadLocal(marker);

  // A server path that names no program is not silently replaced by another adb.
  gServerPath = BASUtilityString::ToWide((dir.path() / "missing" / "adb").string());
  Reply missing = SendAdb(phone_->serial(), question);

  setenv("PATH", oldPath.c_str(), 1);
  gServerPath.clear();

  EXPECT_EQ(fromPath.result, 1);
  EXPECT_EQ(fromPath.text, "Pixel 7\n");
  EXPECT_EQ(usedFromPath, "path -s " + phone_->serial() + " shell getprop ro.product.model\n");
  EXPECT_EQ(fromServerPath.result, 1);
  EXPECT_EQ(fromServerPath.text, "Pixel 7\n");
  EXPECT_EQ(usedFromServerPath,
            "server -s " + phone_->serial() + " shell getprop ro.product.model\n");
  EXPECT_EQ(missing.result, 0);
}

// The backend sends from whichever thread runs its command; each request gets its own answer.
TEST_F(BridgeBusTest, RequestsFromSeveralThreadsGetTheirOwnAnswers) {
  std::vector<std::string> adbAnswers(4), execAnswers(4);
  std::vector<int64_t> results(8, -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      Reply adb = SendAdb(phone_->serial(), "shell \"echo thread-" + std::to_string(i) + "\"");
      Reply exec = SendExec("/bin/echo exec-" + std::to_string(i));
      results[2 * i] = adb.result;
      results[2 * i + 1] = exec.result;
      adbAnswers[i] = adb.text;
      execAnswers[i] = exec.text;
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(results, std::vector<int64_t>(8, 1));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(adbAnswers[i], "thread-" + std::to_string(i) + "\n");
    EXPECT_EQ(execAnswers[i], "exec-" + std::to_string(i) + "\n");
  }
}

// How many times the phone has logged a stalled pull.
int StallsLogged(const phonesim::SimulatedPhone& phone) {
  const std::string log = phone.PhoneLog();
  int count = 0;
  for (size_t at = log.find("stalled"); at != std::string::npos; at = log.find("stalled", at + 1))
    ++count;
  return count;
}

// The phone stops sending in the middle of a pull. adb would wait for it as long as the
// connection stays open; the bridge ends the pull once nothing has arrived for the stall limit,
// or at once when the task the request runs for is asked to stop. Either way the request is not
// answered, and says why.
TEST_F(BridgeBusTest, AStalledPullEndsAtTheStallLimitOrWhenItsTaskStops) {
  phonesim::PhoneDescription stalling = ModernPhone();
  stalling.faults.pullAction = phonesim::PhoneFaults::PullAction::kStall;
  stalling.faults.pullPath = "big.bin";
  stalling.faults.pullAfterBytes = 100000;
  ASSERT_TRUE(phone_->UpdateDescription(stalling));
  struct Restore {
    ~Restore() {
      EXPECT_TRUE(phone->UpdateDescription(ModernPhone()));
      unsetenv("OSTREVAN_ADB_STALL_SECONDS");
    }
    phonesim::SimulatedPhone* phone;
  } restore{phone_};
  TempDir dir;
  const std::string pull =
      std::string("pull ") + kBig + " \"" + (dir.path() / "big.bin").string() + "\"";

  const int stallsBefore = StallsLogged(*phone_);
  setenv("OSTREVAN_ADB_STALL_SECONDS", "1", 1);
  Reply reply = SendAdb(phone_->serial(), pull);
  EXPECT_EQ(reply.result, 0) << reply.text;
  EXPECT_NE(reply.text.find("nothing arrived from the phone for 1 s"), std::string::npos)
      << reply.text;
  EXPECT_EQ(StallsLogged(*phone_), stallsBefore + 1);

  // Left to the limit (the default two minutes), this pull would say so instead.
  unsetenv("OSTREVAN_ADB_STALL_SECONDS");
  auto task = std::make_shared<DhTask>();
  task->status = kDhTaskStatusRunning;
  std::thread stopper([&] {
    for (int i = 0; i < 6000 && StallsLogged(*phone_) < stallsBefore + 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    task->status = kDhTaskStatusStop;
  });
  {
    const DhTaskScope scope(task);
    reply = SendAdb(phone_->serial(), pull);
  }
  stopper.join();
  EXPECT_EQ(reply.result, 0) << reply.text;
  EXPECT_NE(reply.text.find("the task was asked to stop"), std::string::npos) << reply.text;

  // A request outside any task, or for a task still running, is not touched.
  ASSERT_TRUE(phone_->UpdateDescription(ModernPhone()));
  task->status = kDhTaskStatusRunning;
  {
    const DhTaskScope scope(task);
    reply = SendAdb(phone_->serial(), pull);
  }
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_EQ(ReadLocal(dir.path() / "big.bin"), ReadLocal(phone_->HostPath(kBig)));
}

// A plain pull of a file goes to the adb server's own protocol, not through an adb client per
// request: the adb program named by the host is not run, and the file arrives whole and
// private. A folder on the phone is still the adb program's to pull.
TEST_F(BridgeBusTest, PullsOfFilesGoThroughTheServerFoldersThroughTheAdbProgram) {
  TempDir dir;
  const fs::path marker = dir.path() / "used";
  const fs::path wrapper = dir.path() / "adb-wrapper";
  WriteLocal(wrapper, "#!/bin/sh\necho \"$@\" >> '" + marker.string() + "'\nexec '" +
                          phone_->adbPath() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  gServerPath = BASUtilityString::ToWide(wrapper.string());

  const fs::path local = dir.path() / "msgstore.db.crypt15";
  for (int i = 0; i < 3; ++i) {
    Reply reply =
        SendAdb(phone_->serial(), std::string("pull ") + kDatabase + " \"" + local.string() + "\"");
    EXPECT_EQ(reply.result, 1) << reply.text;
    EXPECT_NE(reply.text.find(": 1 file pulled, 0 skipped."), std::string::npos) << reply.text;
    EXPECT_NE(reply.text.find("(307200 bytes in "), std::string::npos) << reply.text;
    EXPECT_TRUE(ReadLocal(local) == ReadLocal(phone_->HostPath(kDatabase)));
    EXPECT_EQ(fs::status(local).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_FALSE(fs::exists(marker)) << ReadLocal(marker);

  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder);
  Reply reply =
      SendAdb(phone_->serial(), std::string("pull ") + kDatabases + " \"" + folder.string() + "\"");
  gServerPath.clear();
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_NE(ReadLocal(marker).find(" pull "), std::string::npos) << ReadLocal(marker);
  EXPECT_TRUE(ReadLocal(folder / "Databases" / "msgstore.db.crypt15") ==
              ReadLocal(phone_->HostPath(kDatabase)));
}

// The phone goes away in the middle of a pull (the cable is pulled): the pull is not answered,
// the earlier copy stays as it was and nothing half-written is left beside it. Once the phone
// is attached again, the next pull works.
TEST_F(BridgeBusTest, APullCutOffLeavesTheEarlierCopy) {
  phonesim::PhoneDescription cutting = ModernPhone();
  cutting.faults.pullAction = phonesim::PhoneFaults::PullAction::kClose;
  cutting.faults.pullPath = "big.bin";
  cutting.faults.pullAfterBytes = 100000;
  ASSERT_TRUE(phone_->UpdateDescription(cutting));
  TempDir dir;
  const fs::path local = dir.path() / "big.bin";
  WriteLocal(local, "the earlier copy");
  const std::string pull = std::string("pull ") + kBig + " \"" + local.string() + "\"";
  Reply reply = SendAdb(phone_->serial(), pull);
  ASSERT_TRUE(phone_->UpdateDescription(ModernPhone()));
  EXPECT_EQ(reply.result, 0) << reply.text;
  EXPECT_EQ(ReadLocal(local), "the earlier copy");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  phone_->Run({"disconnect", phone_->serial()});
  phone_->Run({"connect", phone_->serial()});
  phone_->Run({"-s", phone_->serial(), "wait-for-device"});
  reply = SendAdb(phone_->serial(), pull);
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_TRUE(ReadLocal(local) == ReadLocal(phone_->HostPath(kBig)));
}

// Module messages that are not requests to the bridge leave the message as it was.
TEST_F(BridgeBusTest, OtherSubCommandsAreIgnored) {
  std::string json = "{\"stage\":0,\"status\":1}";
  std::string serial = phone_->serial();
  std::string argument = "shell getprop ro.product.model";
  PhoneAdbRequest adbPayload{};
  adbPayload.serial = TextRecord{serial.data(), serial.size(), nullptr};
  adbPayload.argument = TextRecord{argument.data(), argument.size(), nullptr};
  struct Case {
    const char* text;
    void* payload;
  };
  const Case cases[] = {
      {kSendResult, json.data()},
      {"LIBPLATFORM_DO_ADB_COMMAND_EX", &adbPayload},
      {"libplatform_do_adb_command", &adbPayload},
      {nullptr, &adbPayload},
      {kAdbCommand, nullptr},
  };
  for (const Case& c : cases) {
    CommandMessage message = RequestMessage(c.text, c.payload);
    message.result = 7;
    ostrevan::SendHostCommand(&message);
    EXPECT_EQ(message.result, 7) << (c.text != nullptr ? c.text : "(null)");
  }
  EXPECT_EQ(json, "{\"stage\":0,\"status\":1}");
  EXPECT_EQ(adbPayload.argument.text, argument.data());
  EXPECT_EQ(adbPayload.argument.release, nullptr);
}

// An old phone: no shell protocol (adb exits 0 whatever the command did) and the old wording of
// a missing remote file.
class BridgeLegacyPhoneTest : public BridgeBusTest {
 protected:
  static void SetUpTestSuite() {
    phonesim::PhoneDescription phone = ModernPhone();
    phone.files.erase(kBig);
    phone.legacy = true;
    std::string error;
    phone_ = phonesim::SimulatedPhone::Start(phone, &error).release();
    startError_ = error;
  }
};

TEST_F(BridgeLegacyPhoneTest, AnswersWithoutTheShellProtocol) {
  struct Case {
    const char* argument;
    const char* output;
  };
  const Case cases[] = {
      {"shell getprop ro.product.model", "Pixel 7\n"},
      {"shell \"pm list package | grep 'com.whatsapp'\"", "package:com.whatsapp\n"},
      {"shell \"pm list package | grep 'com.example.absent'\"", ""},
      {"shell \"ls -l 'sdcard/Nope/Databases'\"",
       "ls: sdcard/Nope/Databases: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Reply reply = SendAdb(phone_->serial(), c.argument);
    EXPECT_EQ(reply.result, 1) << c.argument << ": " << reply.text;
    EXPECT_EQ(reply.text, c.output) << c.argument;
  }
  Reply name = SendDisplayName(phone_->serial());
  EXPECT_EQ(name.result, 1);
  EXPECT_EQ(name.text, "Google Pixel 7");
}

TEST_F(BridgeLegacyPhoneTest, PullsAndReportsMissingFilesTheOldWay) {
  TempDir dir;
  fs::path local = dir.path() / "msgstore.db.crypt15";
  Reply reply =
      SendAdb(phone_->serial(), std::string("pull ") + kDatabase + " \"" + local.string() + "\"");
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_EQ(ReadLocal(local), ReadLocal(phone_->HostPath(kDatabase)));

  const std::string missing = "sdcard/WhatsApp/Databases/absent.crypt15";
  reply = SendAdb(phone_->serial(),
                  "pull " + missing + " \"" + (dir.path() / "absent.crypt15").string() + "\"");
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_NE(reply.text.find("remote object '" + missing + "' does not exist"), std::string::npos)
      << reply.text;
}

// Programs on the computer, started from one command line (no phone involved).
class BridgeExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadBridge(), nullptr)
        << "AndroidBridge did not load from " << ANDROID_BRIDGE_MODULE_FOLDER;
  }
};

TEST_F(BridgeExecTest, RunsTheProgramAndAnswersWithItsOutput) {
  TempDir dir;
  fs::path script = dir.path() / "a folder" / "decrypter";
  fs::create_directories(script.parent_path());
  // Like the decrypter on a wrong key: reports the failure and exits non-zero. It ran.
  WriteLocal(script, "#!/bin/sh\necho \"key=$1\"\necho Decryption not successful >&2\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);

  struct Case {
    std::string commandLine;
    std::string output;
  };
  const Case cases[] = {
      {"/bin/echo \"a  b\" c \"\"", "a  b c \n"},
      {"echo \\\"quoted\\\"", "\"quoted\"\n"},
      {"\"" + script.string() + "\" 0123abcd \"/tmp/x y/in\"",
       "key=0123abcd\nDecryption not successful\n"},
  };
  for (const Case& c : cases) {
    Reply reply = SendExec(c.commandLine);
    EXPECT_EQ(reply.result, 1) << c.commandLine << ": " << reply.text;
    EXPECT_EQ(reply.text, c.output) << c.commandLine;
  }
}

// The request's standard-input text is what the program reads, complete (NUL bytes too), and
// then the end of its input; it appears in neither the program's arguments nor its environment.
TEST_F(BridgeExecTest, TheProgramReadsTheStandardInputText) {
  TempDir dir;
  const std::string secret = "5c3e1b9a0d4f7e2c8b6a1d0e9f3c7b2a4e8d1c6b0a9f5e3d7c2b8a1e4f6d0c9b";
  const fs::path script = dir.path() / "reader";
  WriteLocal(script, "#!/bin/sh\nread line\necho \"read=$line\"\necho \"args=$*\"\nenv | grep -c " +
                         secret + "\ntr '\\0' ' ' < /proc/$$/cmdline | grep -c " + secret +
                         "\nexit 0\n");
  fs::permissions(script, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::string commandLine;
    std::string input;
    std::string output;
  } const cases[] = {
      {"a key line", "\"" + script.string() + "\" - in out", secret + "\n",
       "read=" + secret + "\nargs=- in out\n0\n0\n"},
      {"no input: the end at once", "/bin/cat", "", ""},
      {"bytes with a NUL, complete", "/bin/cat", std::string("a\0b\nc", 5),
       std::string("a\0b\nc", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = SendExec(c.commandLine, 1, c.input);
    EXPECT_EQ(reply.result, 1) << reply.text;
    EXPECT_EQ(reply.text, c.output);
  }
}

// A program runs for as long as it takes, unless the task it runs for is asked to stop (a
// decryption the person cancelled).
TEST_F(BridgeExecTest, AProgramEndsWhenItsTaskStops) {
  TempDir dir;
  const fs::path started = dir.path() / "started";
  auto task = std::make_shared<DhTask>();
  task->status = kDhTaskStatusRunning;
  std::thread stopper([&] {
    for (int i = 0; i < 6000 && !fs::exists(started); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    task->status = kDhTaskStatusStop;
  });
  Reply reply;
  {
    const DhTaskScope scope(task);
    reply = SendExec("/bin/sh -c \"echo begun; touch '" + started.string() +
                     "'; sleep 600; echo finished\"");
  }
  stopper.join();
  EXPECT_EQ(reply.result, 1) << reply.text;
  EXPECT_EQ(reply.text, "begun\n");
}

TEST_F(BridgeExecTest, ProgramsThatCannotStartAreNotAnswered) {
  TempDir dir;
  fs::path notExecutable = dir.path() / "plain.txt";
  WriteLocal(notExecutable, "text");
  const std::string lines[] = {
      (dir.path() / "no such program").string(),
      "\"" + notExecutable.string() + "\" arg",
      "ostrevan-no-such-program-in-path",
      "",
  };
  for (const std::string& line : lines)
    EXPECT_EQ(SendExec(line).result, 0) << line;
}

TEST_F(BridgeExecTest, LongOutputComesBackCompleteWithNulBytes) {
  TempDir dir;
  fs::path big = dir.path() / "big.bin";
  std::string bytes = RandomBytes(5 * 1024 * 1024, 4);
  WriteLocal(big, bytes);
  Reply reply = SendExec("/bin/cat \"" + big.string() + "\"");
  EXPECT_EQ(reply.result, 1);
  ASSERT_EQ(reply.text.size(), bytes.size());
  EXPECT_TRUE(reply.text == bytes);

  // Without capture the program still runs; nothing comes back.
  fs::path copy = dir.path() / "copy.bin";
  reply = SendExec("/bin/cp \"" + big.string() + "\" \"" + copy.string() + "\"", 0);
  EXPECT_EQ(reply.result, 1);
  EXPECT_EQ(reply.text, "");
  EXPECT_TRUE(fs::exists(copy));
}

// The requester's previous text is released through its own release before the answer is
// stored.
int gReleases = 0;
void CountingRelease(char* text) {
  ++gReleases;
  std::free(text);
}

TEST_F(BridgeExecTest, ReleasesTheRequestersTextBeforeAnswering) {
  gReleases = 0;
  const char line[] = "/bin/echo hello";
  char* owned = static_cast<char*>(std::malloc(sizeof(line)));
  std::memcpy(owned, line, sizeof(line));
  PhoneExecRequest payload{};
  payload.commandLine = TextRecord{owned, sizeof(line) - 1, &CountingRelease};
  payload.captureOutput = 1;
  CommandMessage message = RequestMessage(kExecProgram, &payload);
  ostrevan::SendHostCommand(&message);
  EXPECT_EQ(message.result, 1);
  EXPECT_EQ(gReleases, 1);
  EXPECT_NE(payload.commandLine.release, &CountingRelease);
  EXPECT_EQ(TakeAnswer(&payload.commandLine), "hello\n");
}

}  // namespace
}  // namespace android_bridge_test
