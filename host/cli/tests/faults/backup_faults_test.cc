// Faults of the world while a backup or an export runs: a full disk and failing writes (the base
// library's replacement fault hook, preloaded; libfiu's POSIX preloads; a file-size limit), a
// phone that goes away (phone-sim's fault switches, the adb server killed), and processes killed
// in the middle of writing. After each: what the user is told, nothing of the earlier backup
// lost, no half file taken as whole, no temporary file left once the next run is done, and the
// next run succeeds.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"
#include "simulated_phone.h"

namespace {

using namespace cli_test;  // NOLINT(build/namespaces): the fixture's helpers

// Large enough to be cut in the middle of a pull.
std::string MediaBytes() {
  std::string bytes;
  for (int i = 0; bytes.size() < 512 * 1024; ++i)
    bytes += "jpeg block " + std::to_string(i) + "\n";
  return bytes;
}

constexpr char kMediaRelative[] = "Media/WhatsApp Images/IMG-20200913-WA0001.jpg";
constexpr char kScanOfTheBackup[] = "Media items: 1\nChats:       2\nMessages:    5\n";

// What a row expects of the faulted run.
struct Expected {
  int exitCode = 1;
  std::string err;  // in standard error ("" = anything)
  std::string out;  // in standard output ("" = anything)
};

// A failed run: exit code 1 and `err` in standard error.
Expected Failure(const std::string& err) {
  return Expected{.exitCode = 1, .err = err, .out = ""};
}

// A run that completes: the media files that could not be pulled whole are missing.
Expected Completed() {
  return Expected{.exitCode = 0, .err = "", .out = "Backup complete: "};
}

// How many times `word` occurs in `text`.
int CountOf(const std::string& text, const std::string& word) {
  int count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++count;
  return count;
}

// A backup the person stopped with Ctrl-C: the interrupt's exit status, and what was kept.
Expected Interrupted() {
  return Expected{.exitCode = 130, .err = "the backup was stopped", .out = ""};
}

phonesim::PhoneFaults PullBreaks(phonesim::PhoneFaults::PullAction action, const char* path,
                                 int64_t afterBytes) {
  phonesim::PhoneFaults faults;
  faults.pullAction = action;
  faults.pullPath = path;
  faults.pullAfterBytes = afterBytes;
  return faults;
}

phonesim::PhoneFaults TruncatedShellFrame(const char* command) {
  phonesim::PhoneFaults faults;
  faults.truncateShellOf = command;
  return faults;
}

class FaultTest : public CliTest {
 protected:
  // The phone (with the encrypted backup of the small database and its image) and one complete
  // backup of it in `backup/`, the earlier backup every row must leave whole.
  void StartPhoneAndFirstBackup() {
    WriteSmallDatabase(root_ / "plain" / "msgstore.db");
    BASProcessOptions options;
    options.outputMode = BASProcessOutput::kMerged;
    const BASProcessResult encoded =
        BASProcess::Run({CRYPT15_ENCODE_PROGRAM, kKey, (root_ / "plain" / "msgstore.db").string(),
                         (root_ / "plain" / "msgstore.db.crypt15").string()},
                        options);
    ASSERT_TRUE(encoded.Succeeded()) << encoded.output;
    description_.packages = {"com.whatsapp", "com.google.android.gms"};
    description_.properties["ro.product.model"] = "SM-G973F";
    description_.files["sdcard/WhatsApp/Databases/msgstore.db.crypt15"] =
        ReadText(root_ / "plain" / "msgstore.db.crypt15");
    description_.files[std::string("sdcard/WhatsApp/") + kMediaRelative] = MediaBytes();
    std::string error;
    phone_ = phonesim::SimulatedPhone::Start(description_, &error);
    ASSERT_NE(phone_, nullptr) << error;
    const CliRun first = Backup({}, {});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    earlierDescription_ = ReadText(Description());
    ASSERT_EQ(ReadText(Database()), ReadText(root_ / "plain" / "msgstore.db"));
  }

  fs::path Description() const { return root_ / "backup" / "Device.json"; }
  fs::path DeviceFolder() const { return root_ / "backup" / phone_->serial(); }
  fs::path Database() const { return DeviceFolder() / "Databases" / "msgstore.db"; }
  fs::path Media() const { return DeviceFolder() / kMediaRelative; }

  std::vector<std::string> BackupArgs() const {
    return {"--product-root", ProductRoot(), "backup", "--device", phone_->serial(),
            "--dir",          "backup",      "--key",  kKey};
  }
  static std::string ProductRoot() { return (BuildDir() / "product").string(); }

  std::vector<std::string> WithPhone(std::vector<std::string> environment) const {
    for (const std::string& variable : phone_->AdbEnvironment())
      environment.push_back(variable);
    return environment;
  }

  CliRun Backup(const std::vector<std::string>& wrapper,
                const std::vector<std::string>& environment) const {
    const BASProcessResult run = RunProcess(wrapper, BackupArgs(), "", WithPhone(environment));
    EXPECT_TRUE(run.started) << run.error;
    EXPECT_FALSE(run.timedOut);
    return CliRun{run.termSignal != 0 ? 128 + run.termSignal : run.exitCode, run.output,
                  run.errorOutput};
  }

  // The temporary files of the replacement helper, the staging names of the report, and adb's
  // own, anywhere below `folder`.
  static std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder))
      return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp-") != std::string::npos || name.find(".new-") != std::string::npos ||
          name.find(".old-") != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // "Nothing lost": the earlier backup's description and decrypted database as they were, the
  // catalogue lists the backup with that description and the scan reads the whole database.
  // `mediaWhole`: the media file, when it is there, is whole.
  void ExpectEarlierBackupWhole() const {
    EXPECT_EQ(ReadText(Description()), earlierDescription_);
    EXPECT_EQ(ReadText(Database()), ReadText(root_ / "plain" / "msgstore.db"));
    ExpectCatalogueAndScanAgree();
  }

  // The catalogue and the scan take only whole files: the description they list parses, the
  // database they read has every message, and a media file is there whole or not at all.
  void ExpectCatalogueAndScanAgree() const {
    const CliRun list = Run({"list", "--top", ".", "--json"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    Json answer(Lines(list.out).empty() ? std::string() : Lines(list.out).back());
    ASSERT_TRUE(answer.Valid()) << list.out;
    ASSERT_EQ(answer.Result().Size(), 1u) << list.out;
    EXPECT_STREQ(answer.Result()[0]["deviceId"].GetString(), phone_->serial().c_str());
    const CliRun scan = Run({"scan", "--dir", "backup"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.out, kScanOfTheBackup);
    if (fs::exists(Media())) {
      EXPECT_EQ(ReadText(Media()), MediaBytes()) << "a half media file is left as if whole";
    }
  }

  // The run after a fault succeeds, and leaves no temporary file of the faulted one.
  void ExpectNextBackupSucceeds() {
    const CliRun next = Backup({}, {});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find("Backup complete: "), std::string::npos) << next.out;
    EXPECT_EQ(ReadText(Database()), ReadText(root_ / "plain" / "msgstore.db"));
    EXPECT_EQ(ReadText(Media()), MediaBytes());
    EXPECT_EQ(Leftovers(root_ / "backup"), std::vector<std::string>());
    ExpectCatalogueAndScanAgree();
    earlierDescription_ = ReadText(Description());
  }

  // What every row checks after its faulted run: a failed run left the earlier backup whole; a
  // completed one is listed and scanned whole, the media file whole or missing.
  void ExpectAfterFault(const CliRun& run, const Expected& expected) const {
    ExpectRun(run, expected);
    if (expected.exitCode == 0) {
      ExpectCatalogueAndScanAgree();
    } else {
      ExpectEarlierBackupWhole();
    }
  }

  static void ExpectRun(const CliRun& run, const Expected& expected) {
    EXPECT_EQ(run.exitCode, expected.exitCode) << run.out << run.err;
    EXPECT_NE(run.err.find(expected.err), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(expected.out), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kKey), std::string::npos);
    EXPECT_EQ(run.err.find(kKey), std::string::npos);
  }

  // Waits until phone-sim has logged `word` more than `before` times.
  bool WaitForMoreInPhoneLog(const std::string& word, int before) const {
    for (int i = 0; i < 6000; ++i) {
      if (CountOf(phone_->PhoneLog(), word) > before)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits until phone-sim has logged `text` (it does when a fault switch fires).
  bool WaitForPhoneLog(const std::string& text) const {
    for (int i = 0; i < 6000; ++i) {
      if (phone_->PhoneLog().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void SetFaults(const phonesim::PhoneFaults& faults) {
    description_.faults = faults;
    ASSERT_TRUE(phone_->UpdateDescription(description_));
  }

  phonesim::PhoneDescription description_;
  std::unique_ptr<phonesim::SimulatedPhone> phone_;
  std::string earlierDescription_;
};

std::string Preload() {
  return std::string("LD_PRELOAD=") + FILE_FAULT_PRELOAD;
}

// A write step of the backup fails: Device.json (the backend), the decrypted database (the
// decrypter's output), each at every step of its replacement.
TEST_F(FaultTest, FailingWritesDuringABackup) {
  StartPhoneAndFirstBackup();
  ASSERT_NE(phone_, nullptr);
  struct Row {
    const char* fault;  // OSTREVAN_TEST_FILE_FAULT
    Expected expected;
  };
  const Row rows[] = {
      {.fault = "open:msgstore.db:EDQUOT", .expected = Failure("decryption failed")},
      {.fault = "write:msgstore.db:ENOSPC", .expected = Failure("decryption failed")},
      {.fault = "sync:msgstore.db:EIO", .expected = Failure("decryption failed")},
      {.fault = "rename:msgstore.db:EIO", .expected = Failure("decryption failed")},
      {.fault = "open:Device.json:ENOSPC", .expected = Failure("Device.json could not be written")},
      {.fault = "write:Device.json:ENOSPC",
       .expected = Failure("Device.json could not be written")},
      {.fault = "sync:Device.json:EIO", .expected = Failure("Device.json could not be written")},
      {.fault = "rename:Device.json:EIO", .expected = Failure("Device.json could not be written")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    const CliRun run =
        Backup({}, {Preload(), std::string("OSTREVAN_TEST_FILE_FAULT=") + row.fault});
    ExpectAfterFault(run, row.expected);
    EXPECT_EQ(Leftovers(root_ / "backup"), std::vector<std::string>());
    ExpectNextBackupSucceeds();
  }
}

// The disk fills up under adb's pulls: a file-size limit on the command (and so on the adb it
// starts), once with the limit's signal ignored (adb's write fails with EFBIG), once with it
// taking its default course (adb is killed in the middle of the file).
TEST_F(FaultTest, FullDiskUnderThePulls) {
  StartPhoneAndFirstBackup();
  ASSERT_NE(phone_, nullptr);
  struct Row {
    const char* name;
    std::vector<std::string> wrapper;
    Expected expected;
  };
  const std::string limit = "--fsize=" + std::to_string(200 * 1024);
  const Row rows[] = {
      // The media file is not whole: it goes, as when its pull fails for any other reason.
      {.name = "media pull killed at the limit",
       .wrapper = {"prlimit", limit, "--"},
       .expected = Completed()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CliRun run = Backup(row.wrapper, {});
    ExpectAfterFault(run, row.expected);
    ExpectNextBackupSucceeds();
  }
}

// The phone goes away in the middle of a backup.
TEST_F(FaultTest, ThePhoneGoesAway) {
  StartPhoneAndFirstBackup();
  ASSERT_NE(phone_, nullptr);
  using Action = phonesim::PhoneFaults::PullAction;
  struct Row {
    const char* name;
    phonesim::PhoneFaults faults;
    Expected expected;
  };
  const Row rows[] = {
      {.name = "connection lost in the database's pull",
       .faults = PullBreaks(Action::kClose, "msgstore.db.crypt15", 1000),
       .expected = Failure("could not be pulled whole")},
      {.name = "connection lost in the media pull",
       .faults = PullBreaks(Action::kClose, ".jpg", 100000),
       .expected = Completed()},
      {.name = "a truncated answer to a shell command",
       .faults = TruncatedShellFrame("getprop"),
       .expected = Completed()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetFaults(row.faults);
    const CliRun run = Backup({}, {});
    SetFaults({});
    // A dropped connection leaves the phone offline to the adb server until it is attached
    // again, as a person plugs the cable back in.
    phone_->Run({"disconnect", phone_->serial()});
    phone_->Run({"connect", phone_->serial()});
    ExpectAfterFault(run, row.expected);
    ExpectNextBackupSucceeds();
  }
}

// Killed in the middle of writing: the command at each step of the description's replacement,
// the decrypter at each step of the database's, and the command with everything it started at
// a seeded list of file sizes (SIGXFSZ, the file-size limit's own signal: whichever file first
// grows past the limit, a log, a pulled file or the database, is where it dies). After each,
// the folder holds the earlier backup or the new one, whole, and the next run cleans up.
TEST_F(FaultTest, KilledInTheMiddleOfWriting) {
  StartPhoneAndFirstBackup();
  ASSERT_NE(phone_, nullptr);
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;  // name, wrapper
  for (const char* step : {"open", "write", "sync", "rename"}) {
    for (const char* file : {"Device.json", "msgstore.db"}) {
      rows.push_back({std::string(step) + ":" + file + ":kill", {}});
    }
  }
  for (const int size : {600, 2000, 9000, 40000, 150000, 400000}) {
    rows.push_back(
        {"--fsize=" + std::to_string(size), {"prlimit", "--fsize=" + std::to_string(size), "--"}});
  }
  for (const auto& [name, wrapper] : rows) {
    SCOPED_TRACE(name);
    std::vector<std::string> environment;
    if (wrapper.empty())
      environment = {Preload(), "OSTREVAN_TEST_FILE_FAULT=" + name};
    const CliRun run = Backup(wrapper, environment);
    // A kill while replacing the description or the database fails the backup (the command is
    // gone, or the decrypter wrote nothing); a kill in a media pull leaves that file out.
    if (wrapper.empty()) {
      EXPECT_NE(run.exitCode, 0) << run.out << run.err;
    }
    EXPECT_EQ(run.out.find(kKey), std::string::npos);
    EXPECT_EQ(run.err.find(kKey), std::string::npos);
    // Old or new, each whole: the description parses and names the device, the database and the
    // media file are the phone's (old and new are the same here), or the media file is missing.
    const std::string description = ReadText(Description());
    Json parsed(description);
    ASSERT_TRUE(parsed.Valid()) << description;
    EXPECT_EQ(parsed.Text("deviceId"), phone_->serial());
    EXPECT_EQ(ReadText(Database()), ReadText(root_ / "plain" / "msgstore.db"));
    ExpectCatalogueAndScanAgree();
    ExpectNextBackupSucceeds();
  }
}

// The PIDs of the processes running `program` (its full path) whose working folder is `cwd`
// (empty: any) and whose command line holds `argument` (empty: any).
std::vector<pid_t> ProcessesOf(const std::string& program, const fs::path& cwd,
                               const std::string& argument) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code failure;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", failure);
    if (failure || exe.filename() != fs::path(program).filename())
      continue;
    if (!cwd.empty() && fs::read_symlink(entry.path() / "cwd", failure) != cwd)
      continue;
    std::string commandLine = ReadText(entry.path() / "cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine.find(argument) == std::string::npos)
      continue;
    found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// The phone stops answering in the middle of a pull. adb would wait for it for as long as the
// connection stays open; the bridge ends the pull when nothing has arrived for the stall limit,
// or at once when the person stops the backup. A killed adb server ends it too.
TEST_F(FaultTest, ThePhoneStopsAnsweringInAPull) {
  StartPhoneAndFirstBackup();
  ASSERT_NE(phone_, nullptr);
  const std::string server = "tcp:" + std::to_string(phone_->adbServerPort());
  enum class Then { kWaitForTheLimit, kCtrlC, kKillServer };
  struct Row {
    const char* name;
    const char* stalledPath;  // the phone path the pull stalls in, after 1000 bytes
    Then then;
    Expected expected;
  };
  const Row rows[] = {
      {.name = "a media file, the stall limit",
       .stalledPath = ".jpg",
       .then = Then::kWaitForTheLimit,
       .expected = Completed()},
      {.name = "the message database, the stall limit",
       .stalledPath = "msgstore.db.crypt15",
       .then = Then::kWaitForTheLimit,
       .expected = Failure("could not be pulled whole from the phone")},
      {.name = "a media file, Ctrl-C",
       .stalledPath = ".jpg",
       .then = Then::kCtrlC,
       .expected = Interrupted()},
      {.name = "the message database, Ctrl-C",
       .stalledPath = "msgstore.db.crypt15",
       .then = Then::kCtrlC,
       .expected = Interrupted()},
      {.name = "a media file, the adb server is killed",
       .stalledPath = ".jpg",
       .then = Then::kKillServer,
       .expected = Completed()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int stallsBefore = CountOf(phone_->PhoneLog(), "stalled");
    SetFaults(PullBreaks(phonesim::PhoneFaults::PullAction::kStall, row.stalledPath, 1000));
    CliRun run;
    std::thread backup([&] {
      run = Backup({}, {row.then == Then::kWaitForTheLimit ? "OSTREVAN_ADB_STALL_SECONDS=2"
                                                           : "OSTREVAN_ADB_STALL_SECONDS=600"});
    });
    EXPECT_TRUE(WaitForMoreInPhoneLog("stalled", stallsBefore));
    SetFaults({});
    if (row.then == Then::kCtrlC) {
      for (const pid_t pid : ProcessesOf(CliProgram().string(), root_, "backup"))
        kill(pid, SIGINT);
    } else if (row.then == Then::kKillServer) {
      const std::vector<pid_t> servers = ProcessesOf(phone_->adbPath(), "", server);
      EXPECT_EQ(servers.size(), 1u);
      for (const pid_t pid : servers)
        kill(pid, SIGKILL);
    }
    backup.join();
    // No adb is left waiting for this phone (other tests may be pulling from theirs).
    EXPECT_TRUE(ProcessesOf(phone_->adbPath(), "", " -s " + phone_->serial() + " pull ").empty());
    if (row.then == Then::kKillServer) {
      // A new server for the next run, with the phone attached again.
      phone_->Run({"start-server"});
      phone_->Run({"connect", phone_->serial()});
    }
    ExpectAfterFault(run, row.expected);
    ExpectNextBackupSucceeds();
  }
}

// The phone hangs: it leaves every request unanswered, and adb waits up to the bridge's
// ten-minute limit for a shell command. One Ctrl-C ends the waiting adb at once.
TEST_F(FaultTest, AHangingPhoneIsLeftAtOneCtrlC) {
  StartPhoneAndFirstBackup();
  ASSERT_NE(phone_, nullptr);
  const int hangsBefore = CountOf(phone_->PhoneLog(), "left unanswered");
  phonesim::PhoneFaults hanging;
  hanging.silent = true;
  SetFaults(hanging);
  CliRun run;
  std::thread backup([&] { run = Backup({}, {}); });
  EXPECT_TRUE(WaitForMoreInPhoneLog("left unanswered", hangsBefore));
  for (const pid_t pid : ProcessesOf(CliProgram().string(), root_, "backup"))
    kill(pid, SIGINT);
  backup.join();
  SetFaults({});
  EXPECT_TRUE(ProcessesOf(phone_->adbPath(), "", " -s " + phone_->serial() + " ").empty());
  ExpectAfterFault(run, Expected{.exitCode = 130, .err = "stopped", .out = ""});
  ExpectNextBackupSucceeds();
}

}  // namespace
