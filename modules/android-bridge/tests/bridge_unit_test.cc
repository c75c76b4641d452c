// The bridge's pure parts: how an adb run is judged, the argv built from the argument texts
// the backend sends, display names and the answer records' ownership.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adb_outcome.h"
#include "answer_text.h"
#include "display_name.h"
#include "phone_bridge.h"
#include "phone_list.h"
#include "pull_watch.h"

namespace android_bridge {
namespace {

// Builds a run that started and ended with the given exit code and captured output. The other
// fields keep the type's defaults, so only the exit code and output steer the classification.
BASProcessResult Exited(int exitCode, std::string output) {
  BASProcessResult run;
  run.started = true;
  run.exitCode = exitCode;
  run.output = std::move(output);
  return run;
}

// Each case expects kReached. A nonzero exit code alone never means adb failed: grep's 1, a
// shell's 127 and adb's own missing-file lines are all the phone's answer, left to the requester
// to judge. Exit 0 wins even when the output reads like adb's "device offline", and such words
// inside a longer phone line do not count.
TEST(ClassifyAdbRunTest, ReachedWhateverThePhoneCommandAnswered) {
  struct Case {
    int exitCode;
    const char* output;
  };
  const Case cases[] = {
      {0, "Pixel 7\n"},
      {0, ""},
      // grep found nothing: the phone's answer "not installed".
      {1, ""},
      {3, ""},
      {1, "ls: sdcard/Nope/Databases: No such file or directory\n"},
      {127, "/system/bin/sh: frobnicate: not found\n"},
      {1, "Error: this phone has no screen image\n"},
      // A missing remote file, in the wordings of current and old phones: the requester judges.
      {1,
       "adb: error: failed to stat remote object 'sdcard/x.crypt15': No such file or directory\n"},
      {1, "adb: error: remote object 'sdcard/x.crypt15' does not exist\n"},
      {1, "adb: error: cannot create file/directory '/tmp/no/x': No such file or directory\n"},
      // A phone's output that looks like adb's message, but the command succeeded.
      {0, "error: device offline\n"},
      // The phone's text only mentions such words, not as adb's own line.
      {1, "grep: error: device offline: No such file or directory\n"},
      {1, "log line\ndevice offline\n"},
  };
  for (const Case& c : cases) {
    // The exit code and output are streamed after the check, so a failing case names itself.
    EXPECT_EQ(ClassifyAdbRun(Exited(c.exitCode, c.output)), AdbReach::kReached)
        << "exit " << c.exitCode << ": " << c.output;
  }
}

// Each output exits with 1 and must be kNotReached. The cases cover a missing, offline,
// unauthorized or ambiguous device, permissions, a server that cannot be reached, and protocol
// faults. The daemon start notices before the error, CRLF line ends, and "error: closed" after a
// partial listing show the check is not limited to the first line.
TEST(ClassifyAdbRunTest, NotReachedWhenAdbFailsToTalkToThePhone) {
  const char* const outputs[] = {
      "error: device 'nosuch' not found\n",
      "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
      "error: device '127.0.0.1:1' not found\n",
      "adb: error: failed to get feature set: device 'nosuch' not found\n",
      "error: device offline\n",
      "adb: error: failed to get feature set: device offline\n",
      "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
      "Try 'adb kill-server' if that seems wrong.\n"
      "Otherwise check for a confirmation dialog on your device.\n",
      "error: device still authorizing\n",
      "error: no devices/emulators found\n",
      "error: insufficient permissions for device: user in plugdev group; are your udev rules "
      "wrong?\nSee [http://developer.android.com/tools/device.html] for more information\n",
      "error: no permissions (missing udev rules? user is in the plugdev group)\n",
      "* failed to start daemon\nerror: cannot connect to daemon\n",
      "* cannot start server\n",
      "cannot connect to daemon at tcp:5037: Connection refused\n",
      "adb: failed to check server version: cannot connect to daemon\n",
      "error: protocol fault (couldn't read status): Success\n",
      "error: more than one device/emulator\n",
      "\r\nerror: device offline\r\n",
      // The transport broke off after part of the answer.
      "total 4\n-rw-r--r-- 1 root root 6 2024-05-01 10:22 msgstore.db.crypt15\nerror: closed\n",
  };
  for (const char* output : outputs)
    EXPECT_EQ(ClassifyAdbRun(Exited(1, output)), AdbReach::kNotReached) << output;
}

// A run that never started, timed out, died by signal 9 or was stopped is not reached, whatever
// output it left. The timed-out case carries "partial" to show that partial output does not rescue
// it.
TEST(ClassifyAdbRunTest, NotReachedWhenAdbDidNotRunToItsEnd) {
  BASProcessResult notStarted;
  notStarted.started = false;
  notStarted.error = "cannot start \"adb\": No such file or directory";
  BASProcessResult timedOut = Exited(-1, "partial");
  timedOut.timedOut = true;
  BASProcessResult killed = Exited(-1, "");
  killed.termSignal = 9;
  BASProcessResult stopped = Exited(-1, "");
  stopped.stopped = true;
  // The loop walks pointers to the four results, so each is classified as built, not copied.
  for (const BASProcessResult* run : {&notStarted, &timedOut, &killed, &stopped})
    EXPECT_EQ(ClassifyAdbRun(*run), AdbReach::kNotReached) << run->error << run->output;
}

// Only leading server notice lines go, "* daemon ..." and the version mismatch line, including a
// final one without a newline. After the first line that is not a notice, everything is kept, even
// a later "* daemon" line.
TEST(SkipServerNoticesTest, DropsOnlyTheLeadingServerLines) {
  struct Case {
    const char* output;
    const char* expected;
  };
  const Case cases[] = {
      {"Pixel 7\n", "Pixel 7\n"},
      {"* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
       "Pixel 7\n",
       "Pixel 7\n"},
      {"adb server version (40) doesn't match this client (41); killing...\n"
       "* daemon started successfully\npackage:com.whatsapp\n",
       "package:com.whatsapp\n"},
      {"* daemon started successfully\n", ""},
      {"* daemon started successfully", ""},
      // Later lines are the phone's, whatever they say.
      {"a\n* daemon started successfully\n", "a\n* daemon started successfully\n"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SkipServerNotices(c.output), c.expected) << c.output;
}

// The argument texts the backend builds, and the argv adb then gets: double quotes group and
// vanish, single quotes stay for the phone's shell.
TEST(BuildAdbArgvTest, SplitsTheBackendsArgumentTexts) {
  // Each case pairs the text the backend sends with the tokens expected after the fixed "adb -s
  // serial" prefix.
  struct Case {
    const char* argumentText;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"shell getprop ro.product.model", {"shell", "getprop", "ro.product.model"}},
      {"shell \"pm list package | grep 'com.whatsapp'\"",
       {"shell", "pm list package | grep 'com.whatsapp'"}},
      {"pull sdcard/WhatsApp/Databases/msgstore.db.crypt15 "
       "\"/tmp/x y/Databases/msgstore.db.crypt15\"",
       {"pull", "sdcard/WhatsApp/Databases/msgstore.db.crypt15",
        "/tmp/x y/Databases/msgstore.db.crypt15"}},
      {"shell \"ls -l 'sdcard/WhatsApp/Databases'\"",
       {"shell", "ls -l 'sdcard/WhatsApp/Databases'"}},
      {"shell \"dumpsys package com.whatsapp |grep versionName\"",
       {"shell", "dumpsys package com.whatsapp |grep versionName"}},
      {"pull \"sdcard/WhatsApp/Media/a b.jpg\" \"/tmp/d/Media/a b.jpg\"",
       {"pull", "sdcard/WhatsApp/Media/a b.jpg", "/tmp/d/Media/a b.jpg"}},
      {"pull /data/local/tmp/64DigitKey.png \"/tmp/o/64DigitKey.png\"",
       {"pull", "/data/local/tmp/64DigitKey.png", "/tmp/o/64DigitKey.png"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Every argv starts with the adb path, "-s" and the serial, in that order. An empty argument
    // text adds nothing after them.
    std::vector<std::string> expected = {"/opt/adb", "-s", "R58M42ABCDE"};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(BuildAdbArgv("/opt/adb", "R58M42ABCDE", c.argumentText), expected) << c.argumentText;
  }
}

TEST(AdbTimeoutTest, TransfersRunWithoutLimit) {
  // Pull and push get 0, which this test treats as no time limit. A shell command gets a positive
  // limit.
  EXPECT_EQ(AdbTimeoutMs(BuildAdbArgv("adb", "S", "pull a \"b c\"")), 0);
  EXPECT_EQ(AdbTimeoutMs(BuildAdbArgv("adb", "S", "push a b")), 0);
  EXPECT_GT(AdbTimeoutMs(BuildAdbArgv("adb", "S", "shell \"ls -l 'x'\"")), 0);
}

// The destination is the last path of a pull, but only when at least two paths follow "pull" and
// its "-a" option. "pull -a sdcard/only" has one path and so yields none. Push and shell yield
// none even when a quoted "pull" appears inside the shell text.
TEST(PullDestinationTest, TheLastPathOfAPull) {
  struct Case {
    const char* argumentText;
    const char* destination;  // nullptr: none
  };
  const Case cases[] = {
      {"pull sdcard/a/msgstore.db.crypt15 \"/tmp/x y/Databases/msgstore.db.crypt15\"",
       "/tmp/x y/Databases/msgstore.db.crypt15"},
      {"pull -a \"sdcard/Media/IMG 1.jpg\" \"/tmp/m/IMG 1.jpg\"", "/tmp/m/IMG 1.jpg"},
      {"pull sdcard/one sdcard/two /tmp/folder", "/tmp/folder"},
      // adb writes into the working folder: nothing to watch.
      {"pull sdcard/only", nullptr},
      {"pull -a sdcard/only", nullptr},
      {"push /tmp/a sdcard/a", nullptr},
      {"shell \"ls -l 'pull'\"", nullptr},
  };
  for (const Case& c : cases) {
    // The argument text goes through BuildAdbArgv first, so PullDestination works on the same
    // split tokens adb would get, with the quotes already gone.
    const auto destination = PullDestination(BuildAdbArgv("adb", "S", c.argumentText));
    if (c.destination == nullptr) {
      EXPECT_FALSE(destination.has_value()) << c.argumentText;
    } else {
      ASSERT_TRUE(destination.has_value()) << c.argumentText;
      EXPECT_EQ(destination->string(), c.destination) << c.argumentText;
    }
  }
}

// The stall limit comes from OSTREVAN_ADB_STALL_SECONDS. Whole numbers from 1 to 86400 become
// milliseconds ("5" gives 5000, "86400" gives 86400000). Unset, empty, 0, negative, 86401, a unit
// suffix, letters or a trailing space each fall back to 120000.
TEST(PullStallLimitTest, FromTheEnvironmentWithinBoundsElseTwoMinutes) {
  struct Case {
    const char* value;  // nullptr: unset
    long long milliseconds;
  };
  const Case cases[] = {
      {nullptr, 120000}, {"", 120000},      {"5", 5000},    {"86400", 86400000}, {"0", 120000},
      {"-3", 120000},    {"86401", 120000}, {"3s", 120000}, {"x", 120000},       {"2 ", 120000},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr)
      unsetenv("OSTREVAN_ADB_STALL_SECONDS");
    else
      setenv("OSTREVAN_ADB_STALL_SECONDS", c.value, 1);
    // The environment is set before each call, so PullStallLimit must read it on every call rather
    // than keep an earlier value.
    EXPECT_EQ(PullStallLimit().count(), c.milliseconds) << (c.value ? c.value : "(unset)");
  }
  // Unsetting at the end keeps later tests in this process on the default limit.
  unsetenv("OSTREVAN_ADB_STALL_SECONDS");
}

// Gives each test its own fresh temporary folder, removed afterwards.
class PullWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is built as a mutable string
    // and passed through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "pull-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps teardown from throwing even if removal fails.
    std::filesystem::remove_all(dir_, ignored);
  }
  // Creates any missing parent folders, then appends the given number of 'x' bytes. Calling it
  // again on the same path grows the file.
  void Append(const std::filesystem::path& path, size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(bytes, 'x');
  }

  std::filesystem::path dir_;
};

// An absent path counts 0 bytes and a file counts its size. A folder counts every file below it at
// any depth, 100 + 20 = 120 here, while the link to "file" (700 bytes) and the loop back to dir_
// add nothing.
TEST_F(PullWatchTest, BytesOfAFileOrOfTheFilesBelowAFolder) {
  EXPECT_EQ(BytesWrittenTo(dir_ / "absent"), 0u);
  Append(dir_ / "file", 700);
  EXPECT_EQ(BytesWrittenTo(dir_ / "file"), 700u);
  Append(dir_ / "media" / "a.jpg", 100);
  Append(dir_ / "media" / "sub" / "b.opus", 20);
  // A link is not followed: it would count the file twice, or a folder outside the pull.
  std::filesystem::create_symlink(dir_ / "file", dir_ / "media" / "link");
  std::filesystem::create_directory_symlink(dir_, dir_ / "media" / "loop");
  EXPECT_EQ(BytesWrittenTo(dir_ / "media"), 120u);
}

// The limit is 5 s and the file already holds 1000 bytes at t0. By the test's own notes, the size
// is taken at 5 s, where the shrink to 0 counts as progress, and at 10 s, where growth to 10 bytes
// counts. It is not taken at 9.5 s. Stalled first holds at 15 s, a whole limit after the last
// progress, and not at 14.999 s.
TEST_F(PullWatchTest, StalledOnlyAfterTheLimitWithoutGrowth) {
  using std::chrono::milliseconds;
  const std::filesystem::path file = dir_ / "msgstore.db.crypt15";
  // An earlier complete copy is there: the same size is no progress, any change is.
  Append(file, 1000);
  const PullWatch::Clock::time_point t0{};
  PullWatch watch(file, milliseconds(5000), t0);
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(1000)));
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(4900)));
  std::filesystem::resize_file(file, 0);
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(5000)));  // measured: shrank, progress at 5 s
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(9000)));
  Append(file, 10);
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(9500)));   // not measured yet, 4.5 s since
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(10000)));  // measured: grew, progress at 10 s
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(14999)));
  EXPECT_TRUE(watch.Stalled(t0 + milliseconds(15000)));
}

// With a 2 s limit, a file that appears in a new subfolder keeps the watch unstalled at 1.5 s and
// 3 s, and by 3.5 s it is stalled.
TEST_F(PullWatchTest, ANewFileBelowAFolderIsProgress) {
  using std::chrono::milliseconds;
  const std::filesystem::path media = dir_ / "Media";
  std::filesystem::create_directories(media);
  const PullWatch::Clock::time_point t0{};
  PullWatch watch(media, milliseconds(2000), t0);
  Append(media / "WhatsApp Images" / "IMG-1.jpg", 5);
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(1500)));
  EXPECT_FALSE(watch.Stalled(t0 + milliseconds(3000)));
  EXPECT_TRUE(watch.Stalled(t0 + milliseconds(3500)));
}

// Both parts are trimmed of spaces, tabs and CR/LF, and the brand's first letter is raised. The
// brand is dropped when the model starts with it as a whole word in any case ("OnePlus" before
// "ONEPLUS A6003"), but "lge" stays before "lgemini". An empty part is left out, and when both are
// blank the serial is the name.
TEST(ComposeDisplayNameTest, BrandAndModelAsPeopleSayThem) {
  struct Case {
    const char* brand;
    const char* model;
    const char* expected;
  };
  const Case cases[] = {
      {"google", "Pixel 7", "Google Pixel 7"},
      {"samsung\r\n", "SM-G973F\n", "Samsung SM-G973F"},
      {"OnePlus", "ONEPLUS A6003", "ONEPLUS A6003"},
      {"Xiaomi", "Redmi Note 8", "Xiaomi Redmi Note 8"},
      {"lge", "lgemini", "Lge lgemini"},  // only a whole brand word is left out
      {"", "Pixel 7", "Pixel 7"},
      {"google", "", "Google"},
      {" \n", "\t", "R58M42ABCDE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposeDisplayName(c.brand, c.model, "R58M42ABCDE"), c.expected)
        << c.brand << "/" << c.model;
  }
}

// The requester's release of the previous text, and the counts it sees.
int gReleased = 0;
// Holds the pointer of the last release call, so the test can check exactly which text was freed.
char* gReleasedText = nullptr;
void CountRelease(char* text) {
  ++gReleased;
  gReleasedText = text;
}

// StoreAnswer calls the record's previous release once, with the previous text. It then stores a
// copy of all 4 bytes, including the embedded NUL, adds a terminating NUL at index 4, and installs
// its own release function in place of the requester's.
TEST(StoreAnswerTest, ReleasesThePreviousTextAndStoresACompleteCopy) {
  gReleased = 0;
  char previous[] = "old";
  TextRecord record{previous, 3, &CountRelease};
  const std::string answer("a\0b\n", 4);
  StoreAnswer(&record, answer);
  EXPECT_EQ(gReleased, 1);
  EXPECT_EQ(gReleasedText, previous);
  ASSERT_NE(record.text, nullptr);
  ASSERT_EQ(record.length, 4u);
  EXPECT_EQ(std::string(record.text, record.length), answer);
  EXPECT_EQ(record.text[4], '\0');
  ASSERT_NE(record.release, nullptr);
  EXPECT_NE(record.release, &CountRelease);

  // A second answer into the same record releases the first through our own function.
  StoreAnswer(&record, "");
  // The count stays at 1, so replacing the first answer freed it through the bridge's own release,
  // not through CountRelease.
  EXPECT_EQ(gReleased, 1);
  EXPECT_EQ(record.length, 0u);
  EXPECT_STREQ(record.text, "");
  // The record now owns the empty answer, so the test frees it through the stored release.
  record.release(record.text);
}

// A null release marks text the requester owns. StoreAnswer neither frees nor overwrites it, and
// the record then points at a new copy that the test frees itself.
TEST(StoreAnswerTest, LeavesARequestersOwnTextAlone) {
  std::string mine = "shell getprop";
  TextRecord record{mine.data(), mine.size(), nullptr};
  EXPECT_EQ(ReadText(record), "shell getprop");
  StoreAnswer(&record, "Pixel 7\n");
  EXPECT_EQ(mine, "shell getprop");
  EXPECT_EQ(ReadText(record), "Pixel 7\n");
  record.release(record.text);
}

// Leading daemon notices and the "List of devices attached" header are skipped, and CRLF lines are
// handled. The state may be two words ("no permissions"), and the model comes from the "model:"
// field with underscores turned into spaces. "model:Fake" inside the permissions hint is ignored,
// and a line holding only a serial is dropped.
TEST(ParseAdbDevicesTest, EveryPhoneWithItsStateAndModel) {
  struct Case {
    const char* output;
    std::vector<std::string> expected;  // "serial|state|model" per phone
  };
  const Case cases[] = {
      {"List of devices attached\n\n", {}},
      {"", {}},
      {"* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
       "List of devices attached\n"
       "127.0.0.1:40123        device product:sdk_gphone model:Pixel_7_Pro device:cheetah "
       "transport_id:1\n",
       {"127.0.0.1:40123|device|Pixel 7 Pro"}},
      {"List of devices attached\r\n"
       "R58M123ABC\tunauthorized usb:1-1 transport_id:2\r\n"
       "emulator-5554\toffline transport_id:3\r\n"
       "0123456789ABCDEF       device usb:1-2 product:x model:SM_G991B device:o1s "
       "transport_id:4\r\n",
       {"R58M123ABC|unauthorized|", "emulator-5554|offline|", "0123456789ABCDEF|device|SM G991B"}},
      // Two words, and a hint that holds a field-like text which must not be read.
      {"List of devices attached\n"
       "ZY22 no permissions (user in plugdev group; are your udev rules wrong?); see "
       "[http://developer.android.com/tools/device.html] model:Fake\n",
       {"ZY22|no permissions|"}},
      // A line cut off after the serial names no phone.
      {"List of devices attached\nABC\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const ListedPhone& phone : ParseAdbDevices(c.output))
      got.push_back(phone.serial + "|" + phone.state + "|" + phone.model);
    EXPECT_EQ(got, c.expected) << c.output;
  }
}

// The names are matched to the phones by position. An empty name falls back to the model, then to
// the serial. A quote in the serial is escaped with a backslash in both the serial and the name,
// and an empty list gives "[]".
TEST(PhoneListJsonTest, NamesFallBackToModelThenSerial) {
  const std::vector<ListedPhone> phones = {
      {"s1", "device", "Pixel 7"},
      {"s2", "unauthorized", "SM G991B"},
      {"s\"3", "offline", ""},
  };
  EXPECT_EQ(PhoneListJson(phones, {"Google Pixel 7", "", ""}),
            "[{\"serial\":\"s1\",\"state\":\"device\",\"name\":\"Google Pixel 7\"},"
            "{\"serial\":\"s2\",\"state\":\"unauthorized\",\"name\":\"SM G991B\"},"
            "{\"serial\":\"s\\\"3\",\"state\":\"offline\",\"name\":\"s\\\"3\"}]");
  EXPECT_EQ(PhoneListJson({}, {}), "[]");
}

}  // namespace
}  // namespace android_bridge
