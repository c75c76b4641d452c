// The backend's internal interface, used by every command: the receive entry's dispatch, the
// phone requests and their payload ownership, output normalisation, the checks on outside
// values, the bounded formatter and the description file. The module's code is linked into
// this test and registered with a registration whose send entry leads to a fake phone.
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "backend_test_support.h"
#include "fake_phone.h"
#include "gantlet/utils.h"
#include "input_checks.h"
#include "marrow/utility_app.h"
#include "module_backup.h"
#include "ostrevan/fernhook_protocol.h"
#include "ostrevan/module_abi.h"
#include "phone_requests.h"

// Tests the backend's internal helpers by linking the module into the test program and registering
// it once, with a send entry that hands its plugin-receive messages to a FakePhone. Each fixture
// test points the global gPhone at its own phone in SetUp and clears it in TearDown, so requests
// the module makes while a test runs are answered and recorded by that phone, and requests made at
// any other time are dropped. Most tests are tables of inputs and expected results for one helper.
// Request tests also compare the phone's static block counters before and after. The description
// tests write Device.json into a temporary folder, and the last test catches the SQLite error line
// through a glog sink.
extern "C" void RegisterModule(PluginRegistration* registration);

namespace fernhook_test {
namespace {

using fernhook::FormatLimited;
using fernhook::IsSafeBackupKey;
using fernhook::IsSafeCommandValue;
using fernhook::IsSafeDeviceFolderName;
using fernhook::kMaxArgumentBytes;
using fernhook::kMaxListingArgumentBytes;

// A plain C send entry has no context argument, so the phone it forwards to is held here; it is
// null outside fixture tests.
FakePhone* gPhone = nullptr;

// Only messages whose command equals kCommandPluginReceive exactly are forwarded. Every other
// command, and every message sent while gPhone is null, gets no answer.
extern "C" void SendToFakeBus(CommandMessage* message) {
  if (gPhone != nullptr && std::strcmp(message->command, fernhook::kCommandPluginReceive) == 0) {
    gPhone->Receive(message);
  }
}

// The module keeps the registration pointer, so the record lives for the whole test program.
PluginRegistration* Registration() {
  // Function-local statics: the record stays at one address, and the lambda below runs only on the
  // first call, so RegisterModule is called once however many tests call Registration().
  static PluginRegistration registration{};
  static const bool registered = [] {
    registration.sendEntry = &SendToFakeBus;
    registration.moduleHandle = BASUtilityApp::GetHostModuleHandle();
    RegisterModule(&registration);
    return true;
  }();
  (void)registered;
  return &registration;
}

class BackendInternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This makes sure the module is registered before a test calls the receive entry.
    Registration();
    gPhone = &phone_;
  }
  // Cleared so that requests made after this test cannot reach the phone_ member, which is
  // destroyed with the fixture.
  void TearDown() override { gPhone = nullptr; }

  FakePhone phone_;
};

// ---- Dispatch ------------------------------------------------------------------------------

// Names are compared exactly: a name that differs in case or by a character is not answered
// and its task is left alone.
TEST_F(BackendInternalTest, ReceiveEntryIgnoresNamesNotExactlyListed) {
  // These are the exact name with different case, with one letter changed, with a trailing space,
  // cut short, the plugin-receive command itself, and the empty string.
  const char* names[] = {
      "libmodule_whatsapp_is_whatsapp_installed",  "LIBMODULE_WHATSAPP_IS_WHATSAPP_INSTALLEd",
      "LIBMODULE_WHATSAPP_IS_WHATSAPP_INSTALLED ", "LIBMODULE_WHATSAPP_IS_WHATSAPP",
      "LIBMODULE_PLUGIN_COMMAND_RECEIVE",          "",
  };
  // The phone does have an answer for the install query, so no result for these names shows that
  // dispatch ignored them, not that the query went unanswered.
  phone_.adbOutput["shell \"pm list package | grep 'com.whatsapp'\""] = "package:com.whatsapp";
  for (const char* name : names) {
    SCOPED_TRACE(name);
    RegisteredTask task;
    std::string params = R"({"deviceId":"R58M123"})";
    CommandMessage message;
    // Zeroing the message first means that result == 0 after the call shows the receive entry left
    // it untouched.
    std::memset(&message, 0, sizeof(message));
    message.command = name;
    std::string id = task.Id();
    // taskId borrows the buffer of id, so id has to stay alive until the call returns.
    message.taskId = id.c_str();
    message.payload = params.data();
    Registration()->receiveEntry(&message);
    EXPECT_TRUE(phone_.Results().empty());
    EXPECT_TRUE(phone_.Requests().empty());
    EXPECT_EQ(task.Status(), kDhTaskStatusNone);
    EXPECT_EQ(message.result, 0);
  }
  // The exact name is answered.
  RegisteredTask task;
  std::string params = R"({"deviceId":"R58M123"})";
  std::string id = task.Id();
  CommandMessage message;
  std::memset(&message, 0, sizeof(message));
  message.command = fernhook::kCommandIsWhatsAppInstalled;
  message.taskId = id.c_str();
  message.payload = params.data();
  Registration()->receiveEntry(&message);
  // The exact name produces one result, using the adb answer set up above.
  EXPECT_EQ(phone_.Results().size(), 1u);
}

// ---- Output normalisation ----------------------------------------------------------------

TEST(TrimAdbOutputTest, StripsOnlyLineBreaksFormFeedsAndSpaces) {
  struct Case {
    std::string in;
    std::string out;
  };
  // \r, \n, \f, \v and spaces are removed at both ends only. Tabs stay, and text between the ends
  // is kept as it is. The last case keeps an embedded NUL, so trimming uses the whole string
  // length and not a C string.
  const Case cases[] = {
      {"\t1\r\n", "\t1"},
      {" \r\n \n\r", ""},
      {"", ""},
      {"\v\f Pixel 7 \f\v", "Pixel 7"},
      {"\tx\t", "\tx\t"},
      {"a\r\nb", "a\r\nb"},
      {std::string("\n\0x\n", 4), std::string("\0x", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fernhook::TrimAdbOutput(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// ---- Checks on outside values ------------------------------------------------------------

TEST(InputChecksTest, CommandValues) {
  struct Case {
    std::string value;
    bool safe;
  };
  // Spaces, colons, backslashes, non-ASCII UTF-8 and the empty string pass. A double quote or any
  // control byte fails, including newline, CR, tab, NUL, ESC and DEL (0x7f).
  const Case cases[] = {
      {"R58M123", true},
      {"", true},
      {"192.168.1.20:5555", true},
      {"/home/user/My Backups/2024 \xc3\xa9t\xc3\xa9/", true},
      {"C:\\Backups\\", true},
      {"a\"b", false},
      {"\"", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x1b[0m", false},
      {"a\x7f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeCommandValue(c.value), c.safe) << testing::PrintToString(c.value);
  }
}

// The backup stores its files under backupDir + deviceId: a serial must name one folder there.
TEST(InputChecksTest, DeviceFolderNames) {
  struct Case {
    std::string deviceId;
    bool safe;
  };
  // Empty, "." and "..", any slash or backslash, a quote or a newline are refused. Length is
  // accepted up to 255 bytes and refused from 256.
  const Case cases[] = {
      {"127.0.0.1:5037", true},
      {"R58M123ABC", true},
      {"emulator-5554", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../../escaped", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {"dev\"ice", false},
      {"dev\nice", false},
      {std::string(255, 'R'), true},
      {std::string(256, 'R'), false},  // no file system takes a folder name this long
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeDeviceFolderName(c.deviceId), c.safe) << testing::PrintToString(c.deviceId);
  }
}

TEST(InputChecksTest, BackupKeys) {
  struct Case {
    std::string key;
    bool safe;
  };
  // The accepted keys are hexadecimal digits in either case, 64 or 3 long. Empty keys, spaces,
  // quotes, dashes, backslashes, newlines and non-ASCII bytes are refused.
  const Case cases[] = {
      {"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef", true},
      {"abc", true},
      {"", false},
      {"0123 4567", false},
      {"0123\"4567", false},
      {"0123-4567", false},
      {"0123\\4567", false},
      {"0123\n", false},
      {"\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeBackupKey(c.key), c.safe) << testing::PrintToString(c.key);
  }
}

TEST(InputChecksTest, QuotedPaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  // A backslash inside the path passes, but a path ending in a backslash, or made of only one, is
  // refused, as are quotes and newlines.
  const Case cases[] = {
      {"/home/user/Backups/", true},   {"/home/user/My Backups/64DigitKey.png", true},
      {"/home/user/a\\b/", true},  // a backslash inside a name is an ordinary character here
      {"/home/user/Backups\\", false}, {"\\", false},
      {"/home/user/\"x", false},       {"/home/user/\nx/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fernhook::IsSafeQuotedPath(c.path), c.safe) << testing::PrintToString(c.path);
  }
}

TEST(InputChecksTest, MediaRelativePaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  // Dots inside names and "." components pass. Empty and absolute paths, any ".." component, a
  // backslash anywhere, quotes, newlines and embedded NUL (the length 12 keeps it in the string)
  // are refused.
  const Case cases[] = {
      {"Media/WhatsApp Images/IMG-20240501-WA0001.jpg", true},
      {"Media/WhatsApp Voice Notes/202418/PTT-20240501-WA0002.opus", true},
      {"Media/..dots/x..jpg", true},
      {"Media/./a.jpg", true},
      {"a", true},
      {"", false},
      {"/sdcard/x.jpg", false},
      {"..", false},
      {"../x.jpg", false},
      {"Media/../../x.jpg", false},
      {"Media/..", false},
      {"Media\\x.jpg", false},
      {"Media/x.jpg\\", false},
      {"Media/\"x.jpg", false},
      {"Media/x\n.jpg", false},
      {std::string("Media/x\0.jpg", 12), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fernhook::IsSafeMediaRelativePath(c.path), c.safe) << testing::PrintToString(c.path);
  }
}

TEST(PullOutputTest, RecognisesFailedPullsInEveryWording) {
  struct Case {
    const char* output;
    bool failed;
  };
  // Both outputs that count as success carry a rate summary of the form "(N bytes in T s)". Empty
  // output, progress lines alone and each "adb: error:" wording count as a failed pull.
  const Case cases[] = {
      {"sdcard/x: 1 file pulled, 0 skipped. 25.3 MB/s (304128 bytes in 0.011s)\n", false},
      {"1234 KB/s (304128 bytes in 0.011s)\n", false},
      {"", true},
      // adb 29 when the connection breaks off in the middle: progress only, exit status 1.
      {"[ 21%] /sdcard/x\n", true},
      {"adb: error: remote object 'sdcard/x' does not exist\n", true},
      {"adb: error: failed to stat remote object 'sdcard/x': No such file or directory\n", true},
      {"adb: error: failed to stat remote object 'sdcard/x': Permission denied\n", true},
      {"adb: error: cannot create '/b/x': No such file or directory\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fernhook::PullOutputSaysFailed(c.output), c.failed) << c.output;
  }
}

// The key extraction alone: the boundary of the lines that are not searched.
TEST(KeyFromOcrTextTest, RunLengthBoundary) {
  // "abcd" + tail is exactly kMaxOcrRunBytes bytes long. At that length the line is still searched
  // and the run comes back followed by the digit groups without spaces. One byte more ("x") and
  // the line gives nothing.
  const std::string tail(fernhook::kMaxOcrRunBytes - 4, 'x');
  EXPECT_EQ(fernhook::KeyFromOcrText("abcd" + tail + " 0123 4567 89ab\n"),
            "abcd" + tail + "0123456789ab");
  EXPECT_EQ(fernhook::KeyFromOcrText("abcd" + tail + "x 0123 4567 89ab\n"), "");
  // Other lines are searched all the same.
  EXPECT_EQ(fernhook::KeyFromOcrText("abcd" + tail + "x 0123 4567 89ab\n0123 4567 89ab cdef"),
            "0123456789abcdef");
}

TEST(FormatLimitedTest, RefusesRatherThanShortens) {
  std::string root = "sdcard/WhatsApp/";
  // "pull %s%s \"%s%s\"" with a local part sized to land exactly on the limit, then one over.
  const size_t fixed = std::strlen("pull ") + root.size() + std::strlen("x") + 3 + 1;
  std::string folder(kMaxArgumentBytes - fixed, 'f');
  std::optional<std::string> atLimit = FormatLimited(kMaxArgumentBytes, "pull %s%s \"%s%s\"",
                                                     root.c_str(), "x", folder.c_str(), "y");
  ASSERT_TRUE(atLimit.has_value());
  EXPECT_EQ(atLimit->size(), kMaxArgumentBytes);
  EXPECT_EQ(*atLimit, "pull " + root + "x \"" + folder + "y\"");
  // One byte over the limit gives no result at all, not a shortened string.
  folder += 'f';
  EXPECT_FALSE(
      FormatLimited(kMaxArgumentBytes, "pull %s%s \"%s%s\"", root.c_str(), "x", folder.c_str(), "y")
          .has_value());

  // The folder-listing probe has the smaller limit.
  std::string listingRoot(kMaxListingArgumentBytes - std::strlen("shell \"ls -l 'Databases'\""),
                          'r');
  // Without "%s" the format is exactly the probe string subtracted above, so this root brings the
  // output to kMaxListingArgumentBytes.
  EXPECT_TRUE(
      FormatLimited(kMaxListingArgumentBytes, "shell \"ls -l '%sDatabases'\"", listingRoot.c_str())
          .has_value());
  // One byte over the smaller limit is refused.
  listingRoot += 'r';
  EXPECT_FALSE(
      FormatLimited(kMaxListingArgumentBytes, "shell \"ls -l '%sDatabases'\"", listingRoot.c_str())
          .has_value());
}

// ---- Requests ------------------------------------------------------------------------------

TEST_F(BackendInternalTest, AdbRequestsHandBackAnswersAndFreeEveryBlock) {
  // The answer has an embedded NUL and a trailing CRLF, to show that nothing is cut at the NUL.
  phone_.adbOutput["shell getprop ro.product.model"] = std::string("Pixel\0 7\r\n", 10);
  // The phone writes this block but does not set result on it.
  phone_.adbWrittenNotAnswered["shell getprop ro.product.brand"] = "half an answer";
  phone_.displayName = "Anna's phone";
  // The counters are static on FakePhone, so only their change during this test is compared.
  const int handedBefore = FakePhone::BlocksHandedOut();
  const int releasedBefore = FakePhone::BlocksReleased();

  // The complete output comes back, embedded NUL included; the query form trims it.
  EXPECT_EQ(fernhook::RunAdbCommand("R58M123", "shell getprop ro.product.model"),
            std::string("Pixel\0 7\r\n", 10));
  // QueryAdbText takes the command first and the serial second, the opposite of RunAdbCommand. It
  // trims only the CRLF and keeps the NUL.
  EXPECT_EQ(fernhook::QueryAdbText("shell getprop ro.product.model", "R58M123"),
            std::string("Pixel\0 7", 8));
  // A block written without `result` set is no answer, and is freed all the same.
  EXPECT_EQ(fernhook::RunAdbCommand("R58M123", "shell getprop ro.product.brand"), std::nullopt);
  // An unanswered query gives an empty string instead of nullopt.
  EXPECT_EQ(fernhook::QueryAdbText("shell getprop ro.product.brand", "R58M123"), "");
  EXPECT_EQ(fernhook::RunAdbCommand("R58M123", "shell getprop unknown"), std::nullopt);
  EXPECT_EQ(fernhook::RequestDisplayName("R58M123"), "Anna's phone");
  phone_.displayName.reset();
  EXPECT_EQ(fernhook::RequestDisplayName("R58M123"), "");

  // Seven requests go out but only five blocks are handed out, and every one of them is released.
  EXPECT_EQ(FakePhone::BlocksHandedOut() - handedBefore, 5);
  EXPECT_EQ(FakePhone::BlocksReleased() - releasedBefore, 5);

  std::vector<RecordedRequest> requests = phone_.Requests();
  // Indices 0 to 4 are the adb requests and 5 and 6 are the two display-name requests. The
  // display-name request carries only the serial, with an empty argument.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[5].request, "LIBPLATFORM_GET_MOBILE_DISPLAY_NAME");
  EXPECT_EQ(requests[5].serial, "R58M123");
  EXPECT_EQ(requests[5].argument, "");
  // None of these requests belongs to a task, and every one names its sender.
  for (const RecordedRequest& request : requests) {
    EXPECT_FALSE(request.hadTaskId);
    EXPECT_TRUE(request.hadSender);
    EXPECT_FALSE(request.targeted);
  }
}

TEST_F(BackendInternalTest, ProgramRequests) {
  const std::string line = "/opt/Helper/Varnel - \"/b/in\" \"/b/out\"";
  phone_.programOutput[line] = "Decryption not successful\n";
  // captureOutput is set, and standard input is empty unless it is passed.
  EXPECT_EQ(fernhook::ExecProgram(line), "Decryption not successful\n");
  // Even an unanswered request is recorded, so three requests are counted below.
  EXPECT_EQ(fernhook::ExecProgram("/not/answered"), std::nullopt);
  EXPECT_EQ(fernhook::ExecProgram(line, nullptr, "00ff\n"), "Decryption not successful\n");
  std::vector<RecordedRequest> requests = phone_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].request, "LIBPLATFORM_EXEC_PROGRAM_COMMAND");
  EXPECT_EQ(requests[0].argument, line);
  EXPECT_TRUE(requests[0].captureOutput);
  EXPECT_EQ(requests[0].standardInput, "");
  EXPECT_EQ(requests[2].argument, line);
  EXPECT_EQ(requests[2].standardInput, "00ff\n");
}

// Why a program did not run comes from the answering module when it said anything, else from
// us. The command line holds the key: it never comes back as output or as a reason, also from an
// answerer that leaves the record as it got it.
TEST_F(BackendInternalTest, ProgramNotRunTellsWhyWithoutTheCommandLine) {
  // The 64-byte key sits inside the command line, and each case checks that the reason never holds
  // it.
  const std::string key(64, '7');
  const std::string line = "/opt/Helper/Varnel " + key + " \"/b/in\" \"/b/out\"";
  const std::string cannotStart = "cannot start \"/opt/Helper/Varnel\": No such file or directory";
  struct Case {
    const char* name;
    std::string commandLine;
    std::function<void(FakePhone&)> answerer;
    std::optional<std::string> output;
    std::string why;
  } const cases[] = {
      {"nobody answers", line, [](FakePhone&) {}, std::nullopt, "no module answered the request"},
      {"the program cannot start", line,
       [&](FakePhone& phone) { phone.programWrittenNotAnswered[line] = cannotStart; }, std::nullopt,
       cannotStart},
      {"answered without writing the record", line,
       [&](FakePhone& phone) { phone.programAnsweredUnwritten.insert(line); }, "", ""},
      {"longer than the limit", line + std::string(kMaxArgumentBytes, ' '), [](FakePhone&) {},
       std::nullopt, "the command line is longer than the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one phone, so the program settings of the previous case are cleared first.
    phone_.programWrittenNotAnswered.clear();
    phone_.programAnsweredUnwritten.clear();
    // The four cases are: nobody answers (our own reason), the answerer writes a reason without
    // answering (its text is passed on), it answers without writing (empty output with no reason),
    // and the line is over the limit (refused before sending).
    c.answerer(phone_);
    std::string why;
    EXPECT_EQ(fernhook::ExecProgram(c.commandLine, &why), c.output);
    EXPECT_EQ(why, c.why);
    // This holds for the overlong case as well, whose command line also contains the key.
    EXPECT_EQ(why.find(key), std::string::npos);
  }
}

TEST(DecrypterReasonTest, TakesVarnelsOwnLine) {
  struct Case {
    const char* output;
    const char* reason;
  } const cases[] = {
      {"Decryption not successful\nVarnel: the authentication tag does not match\n",
       "the authentication tag does not match"},
      {"Varnel: not a zlib stream: wrong key, or the file is damaged\r\nDecryption not "
       "successful\r\n",
       "not a zlib stream: wrong key, or the file is damaged"},
      {"Decryption not successful\n\nsegmentation fault\n", "segmentation fault"},
      {"Decryption not successful\n", ""},
      {"", ""},
      {"Decryption not successful", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fernhook::DecrypterReason(c.output), c.reason) << c.output;
}

TEST(LoggableTextTest, OneLineWithoutTheSecret) {
  const std::string key = "0123456789abcdef";
  struct Case {
    std::string text;
    std::string logged;
  } const cases[] = {
      {" adb: error: no device\r\n", "adb: error: no device"},
      {"first\nsecond\tthird\x7f", "first second third"},
      {"run " + key + " and " + key, "run <key> and <key>"},
      {std::string(fernhook::kMaxLoggedTextBytes + 10, 'x'),
       std::string(fernhook::kMaxLoggedTextBytes, 'x') + "..."},
      {"\n\n", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fernhook::LoggableText(c.text, key), c.logged) << c.text;
  // An empty key replaces nothing.
  EXPECT_EQ(fernhook::LoggableText("nothing secret", ""), "nothing secret");
}

// Texts over the limit never leave the module.
TEST_F(BackendInternalTest, OverlongRequestsAreNotSent) {
  std::string atLimit(kMaxArgumentBytes, 'a');
  std::string over(kMaxArgumentBytes + 1, 'a');
  phone_.adbOutput[atLimit] = "ok";
  phone_.programOutput[atLimit] = "ok";
  phone_.adbOutput[over] = "ok";
  phone_.programOutput[over] = "ok";
  EXPECT_EQ(fernhook::RunAdbCommand("s", atLimit), "ok");
  EXPECT_EQ(fernhook::ExecProgram(atLimit), "ok");
  EXPECT_EQ(fernhook::RunAdbCommand("s", over), std::nullopt);
  EXPECT_EQ(fernhook::ExecProgram(over), std::nullopt);
  // Only the two requests at the limit reached the phone; the two over it were never sent.
  EXPECT_EQ(phone_.Requests().size(), 2u);
}

// ---- Description file ----------------------------------------------------------------------

constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class DescriptionTest : public BackendInternalTest {
 protected:
  // The answers end in CRLF so that the description shows them trimmed.
  void AnswerProperties() {
    phone_.adbOutput["shell getprop ro.product.model"] = "Pixel 7\r\n";
    phone_.adbOutput["shell getprop ro.product.brand"] = "google\r\n";
    phone_.adbOutput["shell getprop net.bt.name"] = "Android\r\n";
    phone_.adbOutput["shell getprop ro.build.version.release"] = "14\r\n";
    phone_.adbOutput["shell getprop ro.build.version.sdk"] = "34\r\n";
  }

  // Utils reads through a wide path, so the UTF-8 path is converted first.
  std::string ReadDescription() {
    return Utils::ReadFileInMemory(
        Utils::ConvertUtf8ToUnicode((dir_.Dir() + "Device.json").c_str()).c_str());
  }

  TempFolder dir_;
};

TEST_F(DescriptionTest, MembersInOrderWithKeyFingerprint) {
  AnswerProperties();
  phone_.adbOutput["shell \"dumpsys package com.whatsapp |grep versionName\""] =
      "    versionName=2.24.8.85\r\n";
  phone_.displayName = "Pixel 7 (Anna)";
  fernhook::ModuleBackup module;
  // The arguments are the key, the folder (ending in a separator, as dir_.Dir() + "Device.json"
  // shows) and the serial.
  ASSERT_TRUE(module.WriteDeviceDescription(kKey, dir_.Dir(), "R58M123"));

  std::string text = ReadDescription();
  rapidjson::Document description = ParseJson(text);
  // Members are written in this fixed order, with key last.
  EXPECT_EQ(MemberNames(description),
            "productModel,productBrand,systemName,systemVersion,systemSdkVersion,"
            "whatsAppVersion,backupType,displayName,createDate,version,deviceId,key");
  struct Expected {
    const char* member;
    const char* value;
  };
  const Expected expected[] = {
      {"productModel", "Pixel 7"},
      {"productBrand", "google"},
      {"systemName", "Android"},
      {"systemVersion", "14"},
      {"systemSdkVersion", "34"},
      {"whatsAppVersion", "2.24.8.85"},
      {"backupType", "WhatsApp_Android"},
      {"displayName", "Pixel 7 (Anna)"},
      {"version", "1.0"},
      {"deviceId", "R58M123"},
      // SHA-256 of kKey, first 16 hexadecimal digits (computed with sha256sum).
      {"key", "sha256:a8ae6e6ee929abea"},
  };
  for (const Expected& e : expected) {
    ASSERT_TRUE(description[e.member].IsString()) << e.member;
    EXPECT_EQ(std::string(description[e.member].GetString()), e.value) << e.member;
  }
  // createDate is local time written as "YYYY-MM-DD hh:mm:ss".
  EXPECT_TRUE(std::regex_match(std::string(description["createDate"].GetString()),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  // Nothing of the key in the file; pretty-printed with four spaces; no byte-order mark.
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(text.find("\n    \"productModel\""), std::string::npos);
  // A first byte of '{' means no byte-order mark comes before the JSON.
  EXPECT_EQ(text.front(), '{');

  // The queries ran in order, the display name after them, all on the given phone.
  std::vector<RecordedRequest> requests = phone_.Requests();
  std::vector<std::string> arguments;
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.serial, "R58M123");
    // adb requests are reduced to their command text and other requests to their name, so the
    // whole order can be compared in one list.
    arguments.push_back(r.request == "LIBPLATFORM_DO_ADB_COMMAND" ? r.argument : r.request);
  }
  EXPECT_EQ(arguments, (std::vector<std::string>{
                           "shell getprop ro.product.model",
                           "shell getprop ro.product.brand",
                           "shell getprop net.bt.name",
                           "shell getprop ro.build.version.release",
                           "shell getprop ro.build.version.sdk",
                           "shell \"dumpsys package com.whatsapp |grep versionName\"",
                           "LIBPLATFORM_GET_MOBILE_DISPLAY_NAME",
                       }));
}

TEST_F(DescriptionTest, VersionAndUnansweredQueries) {
  struct Case {
    const char* name;
    std::optional<std::string> dumpsys;
    std::string version;
  };
  const Case cases[] = {
      {"two versionName lines", "    versionName=2.24.8.85\n    versionName=2.23.1.1\n",
       "2.24.8.85\n    versionName=2.23.1.1"},
      {"no versionName", "    versionCode=1\n", ""},
      {"nothing after the marker", "versionName=\r\n", ""},
      {"not answered", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing all answers leaves the property queries unanswered as well.
    phone_.adbOutput.clear();
    if (c.dumpsys) {
      phone_.adbOutput["shell \"dumpsys package com.whatsapp |grep versionName\""] = *c.dumpsys;
    }
    phone_.displayName.reset();
    fernhook::ModuleBackup module;
    // The file is still written when every query goes unanswered.
    ASSERT_TRUE(module.WriteDeviceDescription(kKey, dir_.Dir(), "R58M123"));
    rapidjson::Document description = ParseJson(ReadDescription());
    EXPECT_EQ(std::string(description["whatsAppVersion"].GetString()), c.version);
    // Unanswered property and display-name queries leave their members empty.
    EXPECT_EQ(std::string(description["productModel"].GetString()), "");
    EXPECT_EQ(std::string(description["displayName"].GetString()), "");
    EXPECT_EQ(std::string(description["deviceId"].GetString()), "R58M123");
  }
}

TEST_F(DescriptionTest, ReplacesAnOldFileAndReportsUnwritableFolders) {
  // The old file is larger than the new text, so parsing the new one shows that no old bytes were
  // left after it.
  WriteFile(dir_.Path() / "Device.json", std::string(5000, 'x'));
  fernhook::ModuleBackup module;
  ASSERT_TRUE(module.WriteDeviceDescription(kKey, dir_.Dir(), "R58M123"));
  EXPECT_EQ(ParseJson(ReadDescription())["deviceId"], "R58M123");
  // A folder that does not exist makes the write fail.
  EXPECT_FALSE(module.WriteDeviceDescription(kKey, dir_.Dir() + "missing/", "R58M123"));
  // The text went through a temporary file that is gone now.
  std::vector<std::string> names;
  // Only Device.json is left, so the temporary file was removed after the rename.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Device.json"});
}

// When the new description cannot be put in place, what is there stays and no temporary file
// is left behind.
TEST_F(DescriptionTest, AFailedReplaceLeavesNothingBehind) {
  // A non-empty folder where the description would go cannot be replaced by a file.
  std::filesystem::create_directories(dir_.Path() / "Device.json" / "x");
  fernhook::ModuleBackup module;
  // The write fails because a folder that is not empty stands where the file would go.
  EXPECT_FALSE(module.WriteDeviceDescription(kKey, dir_.Dir(), "R58M123"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() / "Device.json" / "x"));
  // One entry means only the Device.json folder remains and no temporary file was left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(KeyFingerprintTest, IsAShortLowerCaseSha256Prefix) {
  // The fingerprint is "sha256:" followed by the first 16 lowercase hexadecimal digits of the
  // digest.
  EXPECT_EQ(fernhook::KeyFingerprint("abc"), "sha256:ba7816bf8f01cfea");
  EXPECT_EQ(fernhook::KeyFingerprint(kKey), "sha256:a8ae6e6ee929abea");
}

// ---- Database errors -----------------------------------------------------------------------

class CapturingSink : public google::LogSink {
 public:
  // Only ERROR-severity messages are kept, built from their pointer and length.
  void send(google::LogSeverity severity, const char*, const char*, int, const struct tm*,
            const char* message, size_t length) override {
    if (severity == google::GLOG_ERROR)
      lines.emplace_back(message, length);
  }
  std::vector<std::string> lines;
};

TEST(LogSqliteErrorTest, WritesCodeAndMessageAtErrorSeverity) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // The failed prepare leaves the error on the connection, where LogSqliteError reads it.
  EXPECT_NE(sqlite3_prepare_v2(db, "SELECT * FROM missing_table", -1, &statement, nullptr),
            SQLITE_OK);
  CapturingSink sink;
  google::AddLogSink(&sink);
  fernhook::ModuleBackup module;
  fernhook::ModuleBase& base = module;
  // LogSqliteError is called through the ModuleBase reference.
  base.LogSqliteError(db);
  // The sink is removed before checking, so nothing logged later is captured.
  google::RemoveLogSink(&sink);
  sqlite3_close(db);
  ASSERT_EQ(sink.lines.size(), 1u);
  // Code 1 is SQLITE_ERROR, and the message is sqlite3's own text for the missing table.
  EXPECT_EQ(sink.lines[0], "code:1 msg:no such table: missing_table");
}

}  // namespace
}  // namespace fernhook_test
