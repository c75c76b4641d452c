// The real adb client against phone-sim, for a modern phone (shell protocol, stat_v2) and an
// old one (--legacy: raw shell output without exit status, STAT).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "simulated_phone.h"

namespace phonesim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabases = "sdcard/Android/media/com.whatsapp/WhatsApp/Databases";
constexpr const char* kDatabase =
    "sdcard/Android/media/com.whatsapp/WhatsApp/Databases/msgstore.db.crypt15";

std::string RandomBytes(size_t size) {
  std::mt19937 gen(1234);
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

PhoneDescription TestPhone(bool legacy) {
  PhoneDescription phone;
  phone.properties = {{"ro.product.model", "SM-G973F"},
                      {"ro.product.name", "beyond1ltexx"},
                      {"ro.product.device", "beyond1"},
                      {"ro.build.version.sdk", "31"}};
  phone.packages = {"com.android.chrome", "com.whatsapp", "com.google.android.gms"};
  phone.dumpsys = {{"com.whatsapp",
                    "Packages:\n  Package [com.whatsapp] (4b1c2d):\n    versionCode=221\n"
                    "    versionName=2.24.9.78\n"}};
  phone.files = {{kDatabase, RandomBytes(3 * 1024 * 1024)},
                 {std::string(kDatabases) + "/wa.db.crypt15", "small"}};
  phone.legacy = legacy;
  return phone;
}

class AdbTest : public ::testing::TestWithParam<bool> {
 protected:
  static void TearDownTestSuite() {
    modern_.reset();
    legacy_.reset();
  }

  void SetUp() override {
    std::unique_ptr<SimulatedPhone>& slot = legacy() ? legacy_ : modern_;
    if (!slot) {
      std::string error;
      slot = SimulatedPhone::Start(TestPhone(legacy()), &error);
      ASSERT_TRUE(slot) << error;
      // Fixed times and modes make "ls -l" lines exact.
      std::chrono::sys_seconds utc = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} +
                                     std::chrono::hours(10) + std::chrono::minutes(22);
      auto when = std::chrono::file_clock::from_sys(utc);
      for (const char* name : {"msgstore.db.crypt15", "wa.db.crypt15"}) {
        fs::path host = slot->HostPath(std::string(kDatabases) + "/" + name);
        fs::permissions(host, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write);
        fs::last_write_time(host, when);
      }
    }
    phone_ = slot.get();
  }

  bool legacy() const { return GetParam(); }

  fs::path LocalFolder() {
    fs::path dir = phone_->phoneDir() / "local" /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
  }

  SimulatedPhone* phone_ = nullptr;
  // One phone and one adb server per mode, shared by the tests of one run.
  static std::unique_ptr<SimulatedPhone> modern_;
  static std::unique_ptr<SimulatedPhone> legacy_;
};

std::unique_ptr<SimulatedPhone> AdbTest::modern_;
std::unique_ptr<SimulatedPhone> AdbTest::legacy_;

struct ShellCase {
  const char* command;
  const char* out;  // standard output on a modern phone
  const char* err;  // standard error on a modern phone
  int exitCode;     // on a modern phone
};

// An old phone has no shell protocol: adb shows both streams as standard output and always
// exits with 0.
TEST_P(AdbTest, ShellCommandsAnswerLikeThePhone) {
  const ShellCase cases[] = {
      {"getprop ro.product.model", "SM-G973F\n", "", 0},
      {"getprop ro.no.such.property", "\n", "", 0},
      {"pm list package | grep 'com.whatsapp'", "package:com.whatsapp\n", "", 0},
      {"pm list packages | grep com.google.android.gms", "package:com.google.android.gms\n", "", 0},
      {"pm list package | grep 'org.telegram'", "", "", 1},
      {"dumpsys package com.whatsapp |grep versionName", "    versionName=2.24.9.78\n", "", 0},
      {"dumpsys package com.whatsapp |grep versionName=9", "", "", 1},
      {"ls -l 'sdcard/Android/media/com.whatsapp/WhatsApp/Databases'",
       "total 3080\n"
       "-rw-rw---- 1 u0_a123 media_rw 3145728 2024-05-01 10:22 msgstore.db.crypt15\n"
       "-rw-rw---- 1 u0_a123 media_rw       5 2024-05-01 10:22 wa.db.crypt15\n",
       "", 0},
      {"ls -l 'sdcard/WhatsApp/Databases'", "",
       "ls: sdcard/WhatsApp/Databases: No such file or directory\n", 1},
      {"ls -l '../../etc'", "", "ls: ../../etc: Permission denied\n", 1},
      {"frobnicate --all", "", "/system/bin/sh: frobnicate: inaccessible or not found\n", 127},
      {"echo 'single  quoted' \"double \\\"quoted\\\"\" back\\ slash",
       "single  quoted double \"quoted\" back slash\n", "", 0},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.command);
    AdbResult r = phone_->RunOnPhone({"shell", c.command});
    std::string out = r.out;
    if (std::string(c.command).rfind("ls -l 'sdcard/Android", 0) == 0) {
      // The block count depends on the host file system; the rest is exact.
      size_t eol = out.find('\n');
      ASSERT_NE(eol, std::string::npos);
      ASSERT_EQ(out.rfind("total ", 0), 0u) << out;
      out = "total 3080" + out.substr(eol);
    }
    if (legacy()) {
      EXPECT_EQ(out, std::string(c.out) + c.err);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exitCode, 0);
    } else {
      EXPECT_EQ(out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.exitCode, c.exitCode);
    }
  }
  EXPECT_EQ(phone_->PhoneLog().find("refused"), std::string::npos) << phone_->PhoneLog();

  // A serial that is not attached.
  AdbResult r = phone_->Run({"-s", "127.0.0.1:9", "shell", "getprop ro.product.model"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: device '127.0.0.1:9' not found\n");
  EXPECT_EQ(r.out, "");

  // phone.json rewritten while the phone runs.
  PhoneDescription changed = TestPhone(legacy());
  changed.packages = {"com.whatsapp.w4b"};
  ASSERT_TRUE(phone_->UpdateDescription(changed));
  r = phone_->RunOnPhone({"shell", "pm list package | grep 'com.whatsapp'"});
  EXPECT_EQ(r.out, "package:com.whatsapp.w4b\n");
  ASSERT_TRUE(phone_->UpdateDescription(TestPhone(legacy())));
}

TEST_P(AdbTest, FilesMoveBetweenPhoneAndComputer) {
  fs::path local = LocalFolder();
  std::string expected = ReadLocal(phone_->HostPath(kDatabase));

  AdbResult r = phone_->RunOnPhone({"pull", kDatabase, (local / "msgstore.db.crypt15").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadLocal(local / "msgstore.db.crypt15"), expected);

  // A folder comes with everything in it.
  r = phone_->RunOnPhone({"pull", kDatabases, (local / "copy").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadLocal(local / "copy" / "msgstore.db.crypt15"), expected);
  EXPECT_EQ(ReadLocal(local / "copy" / "wa.db.crypt15"), "small");

  struct Missing {
    const char* remote;
    const char* modernOut;
  } missing[] = {
      {"sdcard/WhatsApp/Databases/msgstore.db.crypt15",
       "adb: error: failed to stat remote object 'sdcard/WhatsApp/Databases/msgstore.db.crypt15': "
       "No such file or directory\n"},
      {"../../../etc/passwd",
       "adb: error: failed to stat remote object '../../../etc/passwd': Permission denied\n"},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.remote);
    fs::path target = local / "missing";
    r = phone_->RunOnPhone({"pull", m.remote, target.string()});
    EXPECT_EQ(r.exitCode, 1);
    if (legacy()) {
      EXPECT_EQ(r.out,
                std::string("adb: error: remote object '") + m.remote + "' does not exist\n");
    } else {
      EXPECT_EQ(r.out, m.modernOut);
    }
    EXPECT_FALSE(fs::exists(target));
  }

  // A screenshot is written on the phone, then pulled.
  r = phone_->RunOnPhone({"shell", "screencap -p /data/local/tmp/64DigitKey.png"});
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  r = phone_->RunOnPhone(
      {"pull", "/data/local/tmp/64DigitKey.png", (local / "64DigitKey.png").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadLocal(local / "64DigitKey.png"), DefaultScreenImage());
  r = phone_->RunOnPhone({"shell", "screencap -p /data/no/such/folder/shot.png"});
  EXPECT_NE((r.out + r.err).find("Error"), std::string::npos);

  // A push creates the folders on the way; the listing shows the new entry.
  std::ofstream(local / "note.txt") << "pushed";
  r = phone_->RunOnPhone({"push", (local / "note.txt").string(), "/sdcard/new/folder/note.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadLocal(phone_->HostPath("sdcard/new/folder/note.txt")), "pushed");
  r = phone_->RunOnPhone({"ls", "/sdcard/new/folder"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(" note.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" ..\n"), std::string::npos) << r.out;
}

TEST_P(AdbTest, SymbolicLinksCannotLeaveThePhone) {
  fs::path outside = phone_->phoneDir() / "outside.txt";
  std::ofstream(outside) << "host secret";
  fs::create_symlink(outside, phone_->HostPath("sdcard/escape"));
  fs::create_symlink("../../..", phone_->HostPath("sdcard/up"));
  fs::create_symlink("Android", phone_->HostPath("sdcard/inside"));
  fs::path local = LocalFolder();

  // A modern phone refuses to stat through such links. An old one reports the link itself
  // (STAT does not follow it), so adb takes it for a folder and copies nothing from it.
  int n = 0;
  for (const char* remote : {"sdcard/escape", "sdcard/up/outside.txt"}) {
    SCOPED_TRACE(remote);
    fs::path target = local / ("x" + std::to_string(n++));
    AdbResult r = phone_->RunOnPhone({"pull", remote, target.string()});
    if (!legacy()) {
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_FALSE(fs::exists(target));
    }
    for (const auto& item : fs::recursive_directory_iterator(local)) {
      if (item.is_regular_file()) {
        EXPECT_NE(ReadLocal(item.path()), "host secret");
      }
    }
    r = phone_->RunOnPhone({"shell", std::string("cat ") + remote});
    EXPECT_EQ((r.out + r.err).find("host secret"), std::string::npos);
    EXPECT_NE((r.out + r.err).find("Permission denied"), std::string::npos);
  }
  // A screenshot written through a link must not land outside either.
  fs::create_symlink(phone_->phoneDir() / "planted.png", phone_->HostPath("sdcard/plant.png"));
  phone_->RunOnPhone({"shell", "screencap -p /sdcard/plant.png"});
  EXPECT_FALSE(fs::exists(phone_->phoneDir() / "planted.png"));

  // Links that stay inside work as on a phone.
  AdbResult r = phone_->RunOnPhone(
      {"pull", "sdcard/inside/media/com.whatsapp/WhatsApp/Databases/wa.db.crypt15",
       (local / "inside").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadLocal(local / "inside"), "small");
}

// The fault switches, as the real adb client sees them. Each is switched off again (and the
// phone attached again) before the next, so the shared phone serves the other tests as before.
TEST_P(AdbTest, FaultSwitchesMakeThePhoneGoAway) {
  const fs::path local = LocalFolder() / "msgstore.db.crypt15";
  auto withFaults = [&](const PhoneFaults& faults) {
    PhoneDescription phone = TestPhone(legacy());
    phone.faults = faults;
    ASSERT_TRUE(phone_->UpdateDescription(phone));
  };
  // As a person plugs the cable in again.
  auto reattach = [&] {
    phone_->Run({"disconnect", phone_->serial()});
    phone_->Run({"connect", phone_->serial()});
  };
  auto logCount = [&](const std::string& text) {
    const std::string log = phone_->PhoneLog();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  };

  // Cut off: adb fails the pull and removes what it had written; the phone is offline until it
  // is attached again.
  PhoneFaults cut;
  cut.pullAction = PhoneFaults::PullAction::kClose;
  cut.pullPath = "msgstore.db.crypt15";
  cut.pullAfterBytes = 100000;
  withFaults(cut);
  const int cuts = logCount("cut off after 100000 bytes");
  AdbResult pulled = phone_->RunOnPhone({"pull", kDatabase, local.string()});
  EXPECT_NE(pulled.exitCode, 0) << pulled.out << pulled.err;
  EXPECT_EQ(pulled.out.find("pulled"), std::string::npos) << pulled.out;
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(logCount("cut off after 100000 bytes"), cuts + 1);
  withFaults({});
  reattach();
  pulled = phone_->RunOnPhone({"pull", kDatabase, local.string()});
  EXPECT_EQ(pulled.exitCode, 0) << pulled.err;
  EXPECT_TRUE(ReadLocal(local) == RandomBytes(3 * 1024 * 1024));

  // A truncated frame: the framed shell of a modern phone fails; an old phone has no frames.
  PhoneFaults truncated;
  truncated.truncateShellOf = "getprop";
  withFaults(truncated);
  const AdbResult answer = phone_->RunOnPhone({"shell", "getprop ro.product.model"});
  if (legacy()) {
    EXPECT_EQ(answer.out, "SM-G973F\n");
  } else {
    EXPECT_NE(answer.out, "SM-G973F\n");
    EXPECT_GE(logCount("answered with a truncated frame"), 1);
  }

  // Silent, and a pull that stalls: adb waits until it is killed (here after 3 s), and the
  // phone answers again once the switch is off.
  PhoneFaults silent;
  silent.silent = true;
  PhoneFaults stall = cut;
  stall.pullAction = PhoneFaults::PullAction::kStall;
  for (const PhoneFaults& faults : {silent, stall}) {
    withFaults(faults);
    const AdbResult hung = faults.silent
                               ? phone_->RunOnPhone({"shell", "getprop ro.product.model"}, 3000)
                               : phone_->RunOnPhone({"pull", kDatabase, local.string()}, 3000);
    EXPECT_EQ(hung.exitCode, -1);
    EXPECT_GE(logCount(faults.silent ? "silent: request" : "stalled after 100000 bytes"), 1);
    withFaults({});
    reattach();
    EXPECT_EQ(phone_->RunOnPhone({"shell", "getprop ro.product.model"}).out, "SM-G973F\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Phones, AdbTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Legacy" : "Modern";
                         });

}  // namespace
}  // namespace phonesim
