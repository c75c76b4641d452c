// The backup key from the phone's screen: key-capture against a simulated phone, key-ocr and
// backup --key-from-screen with a stand-in OCR program, and the confirmation prompt at a
// terminal (a pseudo-terminal here).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "simulated_phone.h"

namespace {

using namespace cli_test;  // NOLINT(build/namespaces): the fixture's helpers

constexpr char kScreen[] = "\x89PNG\r\n\x1a\n the key screen, as bytes";

// kKey with one digit read wrongly: still 64 hexadecimal digits, but not the key, and not one
// of the confusions OCR is known for (digit 11 is '4').
std::string MisreadKey() {
  std::string key = kKey;
  key[10] = key[10] == '8' ? 'b' : '8';
  return key;
}

// kKey with digit 6, a 'b', read as '8': a confusion the backup corrects with the key check.
std::string ConfusedKey() {
  std::string key = kKey;
  key[5] = '8';
  return key;
}

class KeyTest : public CliTest {
 protected:
  // The file encrypted with kKey, as the phone keeps it.
  static std::string Encrypt(const fs::path& plain) {
    BASProcessOptions options;
    options.outputMode = BASProcessOutput::kMerged;
    const std::string encrypted = plain.string() + ".crypt15";
    const BASProcessResult encoded =
        BASProcess::Run({CRYPT15_ENCODE_PROGRAM, kKey, plain.string(), encrypted}, options);
    EXPECT_TRUE(encoded.Succeeded()) << encoded.output;
    return ReadText(encrypted);
  }

  // The contacts companion (wa.db.crypt15, encrypted with kKey) of one contact.
  std::string EncryptedContacts() const {
    const fs::path plain = root_ / "plain" / "wa.db";
    fs::create_directories(plain.parent_path());
    fs::remove(plain);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(plain.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE wa_contacts (_id INTEGER PRIMARY KEY, jid TEXT NOT NULL, "
                           "display_name TEXT, wa_name TEXT, number TEXT);"
                           "INSERT INTO wa_contacts (jid, display_name, number) VALUES "
                           "('4915100000002@s.whatsapp.net', 'Ben', '+49 151 00000002');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    return Encrypt(plain);
  }

  // A phone with WhatsApp's encrypted backup of a small database (encrypted with kKey), the
  // image that database names, and the key screen.
  // `contacts`: the encrypted contacts companion (wa.db.crypt15) the phone keeps; none when
  // empty.
  std::unique_ptr<phonesim::SimulatedPhone> StartPhoneWithBackup(
      const std::string& contacts = std::string()) {
    if (!fs::exists(root_ / "plain" / "msgstore.db")) {
      WriteSmallDatabase(root_ / "plain" / "msgstore.db");
    }
    phonesim::PhoneDescription phone;
    phone.packages = {"com.whatsapp", "com.google.android.gms"};
    phone.files["sdcard/WhatsApp/Databases/msgstore.db.crypt15"] =
        Encrypt(root_ / "plain" / "msgstore.db");
    if (!contacts.empty()) {
      phone.files["sdcard/WhatsApp/Backups/wa.db.crypt15"] = contacts;
    }
    phone.files["sdcard/WhatsApp/Media/WhatsApp Images/IMG-20200913-WA0001.jpg"] = "jpeg bytes";
    phone.screen = kScreen;
    std::string error;
    auto sim = phonesim::SimulatedPhone::Start(phone, &error);
    EXPECT_NE(sim, nullptr) << error;
    return sim;
  }
};

TEST_F(KeyTest, KeyCaptureSavesThePhonesScreen) {
  phonesim::PhoneDescription phone;
  phone.screen = kScreen;
  std::string error;
  auto sim = phonesim::SimulatedPhone::Start(phone, &error);
  ASSERT_NE(sim, nullptr) << error;

  // The folder is created; the path printed is the picture's.
  const CliRun run = Run({"key-capture", "--device", sim->serial(), "--out", "pictures/new"}, "",
                         sim->AdbEnvironment());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const fs::path picture = root_ / "pictures" / "new" / "64DigitKey.png";
  EXPECT_EQ(run.out, picture.string() + "\n");
  EXPECT_EQ(ReadText(picture), kScreen);

  const CliRun json = Run({"key-capture", "--device", sim->serial(), "--out", "pictures", "--json"},
                          "", sim->AdbEnvironment());
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const auto lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 1u) << json.out;
  const Json answer(lines[0]);
  EXPECT_EQ(answer.Int("status"), 1);
  EXPECT_EQ(std::string(answer.Result()["path"].GetString()),
            (root_ / "pictures" / "64DigitKey.png").string());

  // A phone that is not attached to that adb server.
  const CliRun absent = Run({"key-capture", "--device", "127.0.0.1:1", "--out", "pictures"}, "",
                            sim->AdbEnvironment());
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_NE(absent.err.find("the screen of device 127.0.0.1:1 could not be captured"),
            std::string::npos)
      << absent.err;

  // No phone module at all.
  const CliRun noBridge = Run({"--product-root", ProductWithoutBridge().string(), "key-capture",
                               "--device", sim->serial(), "--out", "pictures"});
  EXPECT_EQ(noBridge.exitCode, 1);
  EXPECT_NE(noBridge.err.find("(AndroidBridge) is not installed"), std::string::npos)
      << noBridge.err;
}

TEST_F(KeyTest, KeyOcrShowsTheKeyReadInGroupsOfFour) {
  const fs::path product = ProductWithStandInOcr();
  WriteText(root_ / "key.png", kScreen);
  const std::string grouped =
      "    5c3e 1b9a 0d4f 7e2c\n    8b6a 1d0e 9f3c 7b2a\n"
      "    4e8d 1c6b 0a9f 5e3d\n    7c2b 8a1e 4f6d 0c9b\n";
  const std::string screen = KeyScreenText(kKey);
  struct Case {
    const char* name;
    std::string recognised;
    int exitCode;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  };
  const Case cases[] = {
      {"the whole key", "Your 64-digit encryption key\n" + screen, 0, grouped, ""},
      {"three of four lines", screen.substr(0, 60), 1,
       "    5c3e 1b9a 0d4f 7e2c\n    8b6a 1d0e 9f3c 7b2a\n    4e8d 1c6b 0a9f 5e3d\n\n"
       "OCR may misread digits",
       ""},
      {"no key on the screen", "Chat backup\nBack up to Google Drive\n", 1, "",
       "found no groups of four hexadecimal digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRecognisedText(product, c.recognised);
    const CliRun run = Run({"--product-root", product.string(), "key-ocr", "--image", "key.png"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (c.exitCode == 0) {
      EXPECT_NE(run.out.find("OCR may misread digits"), std::string::npos) << run.out;
    } else if (!c.out.empty()) {
      EXPECT_NE(run.out.find("not a complete backup key"), std::string::npos) << run.out;
    }
  }

  SetRecognisedText(product, screen);
  const CliRun json =
      Run({"--product-root", product.string(), "key-ocr", "--image", "key.png", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const auto lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 1u) << json.out;
  EXPECT_EQ(std::string(Json(lines[0]).Result()["key"].GetString()), kKey);

  fs::remove(product / "bin" / "tesseract" / "tesseract");
  const CliRun noOcr = Run({"--product-root", product.string(), "key-ocr", "--image", "key.png"});
  EXPECT_EQ(noOcr.exitCode, 1);
  EXPECT_NE(
      noOcr.err.find("the OCR program " + (product / "bin" / "tesseract" / "tesseract").string() +
                     " is not installed"),
      std::string::npos)
      << noOcr.err;
}

TEST_F(KeyTest, CtrlCEndsTheRunWithStatus130EvenWhenTheCommandFinishes) {
  const fs::path product = ProductWithStandInOcr();
  // While this OCR program reads the key, the user presses Ctrl-C (SIGINT to ostrevan-cli,
  // its parent).
  WriteText(product / "bin" / "tesseract" / "tesseract",
            "#!/bin/sh\nkill -INT $PPID\ncat \"$(dirname \"$0\")/recognised.txt\" > \"$2.txt\"\n");
  SetRecognisedText(product, KeyScreenText(kKey));
  WriteText(root_ / "key.png", kScreen);
  const CliRun run = Run({"--product-root", product.string(), "key-ocr", "--image", "key.png"});
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_NE(run.err.find("ostrevan-cli: asked the running command to stop"), std::string::npos)
      << run.err;
}

TEST_F(KeyTest, BackupWithTheKeyFromTheScreenWithoutATerminal) {
  auto sim = StartPhoneWithBackup();
  ASSERT_NE(sim, nullptr);
  const fs::path product = ProductWithStandInOcr();
  const std::string misread = MisreadKey();
  const std::string confused = ConfusedKey();
  struct Case {
    const char* name;
    std::string recognised;
    int exitCode;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  };
  const Case cases[] = {
      {"a misread digit", KeyScreenText(misread), 1, "using it as read",
       "the key read from the screen was probably misread by OCR"},
      {"a digit OCR confuses, corrected by the key check", KeyScreenText(confused), 0,
       "digit 6 of 64 (group 2), read as '8', is 'b'. Backing up again with the corrected key", ""},
      {"a line missing", KeyScreenText(kKey).substr(0, 60), 1, "",
       "the key read from the screen is not 64 hexadecimal digits (48 characters were read)"},
      {"read right", KeyScreenText(kKey), 0, "Backup complete: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRecognisedText(product, c.recognised);
    const std::string dir = std::string("backup-") + c.name;
    const CliRun run = Run({"--product-root", product.string(), "backup", "--device", sim->serial(),
                            "--dir", dir, "--key-from-screen"},
                           "", sim->AdbEnvironment());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find("--key-file FILE"), std::string::npos) << run.err;
    }
    // Nobody at a terminal: the key is never shown, neither the right one nor the one read.
    for (const std::string& key : {std::string(kKey), misread, confused}) {
      EXPECT_EQ(run.out.find(key), std::string::npos);
      EXPECT_EQ(run.err.find(key), std::string::npos);
    }
    const fs::path database = root_ / dir / sim->serial() / "Databases" / "msgstore.db";
    if (c.exitCode == 0) {
      EXPECT_EQ(ReadText(database), ReadText(root_ / "plain" / "msgstore.db"));
      EXPECT_EQ(ReadText(root_ / dir / sim->serial() / "Media" / "WhatsApp Images" /
                         "IMG-20200913-WA0001.jpg"),
                "jpeg bytes");
    } else {
      EXPECT_FALSE(fs::exists(root_ / dir / "Device.json"));
    }
  }
  // The screenshots went to private folders that are gone again.
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp")) {
    EXPECT_NE(entry.path().filename(), "64DigitKey.png") << entry.path();
  }
  EXPECT_EQ(LogText().find(kKey), std::string::npos);
  EXPECT_EQ(LogText().find(misread), std::string::npos);
  EXPECT_EQ(LogText().find(confused), std::string::npos);
}

// Right after the backup the contacts companion becomes wa.db beside msgstore.db; a companion
// that does not decrypt, or none, is a warning, never a failed backup.
TEST_F(KeyTest, BackupDecryptsTheContactsBesideTheMessageDatabase) {
  const std::string encrypted = EncryptedContacts();
  const fs::path plainContacts = root_ / "plain" / "wa.db";
  struct Case {
    const char* name;
    std::string companion;  // wa.db.crypt15 on the phone; none when empty
    bool decrypted;
    std::string said;  // on standard output or standard error
  };
  const Case cases[] = {
      {"decryptable", encrypted, true, "Contacts decrypted (wa.db)"},
      {"damaged", encrypted.substr(0, encrypted.size() / 2), false,
       "warning: the contacts (wa.db) were not decrypted: the decrypter could not decrypt"},
      {"absent", "", false, "The backup holds no contacts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = StartPhoneWithBackup(c.companion);
    ASSERT_NE(sim, nullptr);
    WriteText(root_ / "key.txt", std::string(kKey) + "\n");
    const std::string dir = std::string("backup-") + c.name;
    const CliRun run =
        Run({"backup", "--device", sim->serial(), "--dir", dir, "--key-file", "key.txt"}, "",
            sim->AdbEnvironment());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
    const fs::path folder = root_ / dir / sim->serial() / "Databases";
    EXPECT_EQ(fs::exists(folder / "wa.db"), c.decrypted);
    if (c.decrypted) {
      EXPECT_EQ(ReadText(folder / "wa.db"), ReadText(plainContacts));
    }
    // Nothing half-written is left beside it.
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".wa.db", 0), std::string::npos)
          << entry.path();
    }
    EXPECT_EQ(run.out.find(kKey), std::string::npos);
    EXPECT_EQ(run.err.find(kKey), std::string::npos);
  }
  EXPECT_EQ(LogText().find(kKey), std::string::npos);
}

// What a backup and an export created that group or others may read (mode & 077), below
// `folder` (the folder itself included), links not followed; empty when nothing.
std::vector<std::string> ReadableByOthers(const fs::path& folder) {
  std::vector<std::string> found;
  auto check = [&found](const fs::path& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
      return;
    }
    if ((info.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
      found.push_back(path.string() + " " + mode);
    }
  };
  check(folder);
  if (fs::is_directory(fs::symlink_status(folder))) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      check(entry.path());
    }
  }
  return found;
}

unsigned ModeOf(const fs::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}

// Sets the process's umask for a scope (the programs the test starts inherit it).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Under the usual umask (022), the folders a backup, a key capture and an export create are
// 0700 and their files 0600: decrypted chats, contacts, media, the key's picture, the reports,
// the logs. The backup folder the person made keeps its mode, and a backup made readable to
// others before (by an older version) is tightened when it is written again.
TEST_F(KeyTest, BackupsKeyPicturesAndReportsAreTheUsersAlone) {
  const ScopedUmask usual(022);
  auto sim = StartPhoneWithBackup(EncryptedContacts());
  ASSERT_NE(sim, nullptr);
  WriteText(root_ / "key.txt", std::string(kKey) + "\n");
  fs::create_directory(root_ / "chosen");
  fs::permissions(root_ / "chosen", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  auto backup = [&](const std::string& dir) {
    const CliRun run =
        Run({"backup", "--device", sim->serial(), "--dir", dir, "--key-file", "key.txt"}, "",
            sim->AdbEnvironment());
    EXPECT_EQ(run.exitCode, 0) << run.err;
  };
  backup("made/by/backup");
  backup("chosen");
  // The chosen folder's device folder as an older version left it: everything readable.
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "chosen" / sim->serial())) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  fs::permissions(root_ / "chosen" / sim->serial(), fs::perms(0755));
  backup("chosen");
  ASSERT_TRUE(fs::exists(root_ / "chosen" / sim->serial() / "Databases" / "wa.db"));
  ASSERT_TRUE(fs::exists(root_ / "chosen" / sim->serial() / "Media" / "WhatsApp Images" /
                         "IMG-20200913-WA0001.jpg"));

  for (const std::vector<std::string>& exportArgs : std::vector<std::vector<std::string>>{
           {"export", "--dir", "chosen", "--copy-media"},
           {"export", "--dir", "chosen", "--format", "json"},
           {"export", "--dir", "chosen", "--out", "reports/html"},
       }) {
    const CliRun run = Run(exportArgs);
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }
  ASSERT_TRUE(fs::exists(root_ / "chosen" / "report" / "index.html"));
  ASSERT_TRUE(fs::exists(root_ / "chosen" / "report.json"));
  const CliRun capture = Run({"key-capture", "--device", sim->serial(), "--out", "pictures/new"},
                             "", sim->AdbEnvironment());
  EXPECT_EQ(capture.exitCode, 0) << capture.err;
  ASSERT_TRUE(fs::exists(root_ / "pictures" / "new" / "64DigitKey.png"));

  EXPECT_EQ(ModeOf(root_ / "chosen"), 0755u);
  for (const fs::path& made :
       {root_ / "made", root_ / "chosen" / sim->serial(), root_ / "chosen" / "report",
        root_ / "chosen" / "report.json", root_ / "chosen" / "Device.json", root_ / "reports",
        root_ / "pictures", root_ / "tmp" / TemporaryLevel()}) {
    SCOPED_TRACE(made.string());
    ASSERT_TRUE(fs::exists(made));
    EXPECT_EQ(ReadableByOthers(made), std::vector<std::string>());
  }
}

// The decrypter the backup starts, and the one the CLI starts for the contacts, get the key on
// standard input: a stand-in for Helper/Varnel that records its arguments and environment
// before it runs the real one finds the key in neither, however the key was given.
TEST_F(KeyTest, TheKeyIsInNoArgumentOrEnvironmentOfTheDecrypter) {
  auto sim = StartPhoneWithBackup(EncryptedContacts());
  ASSERT_NE(sim, nullptr);
  // A product tree whose backend module is the real one with a recording decrypter beside it.
  const fs::path product = root_ / "product";
  WriteText(product / "ApplicationManifest.json",
            "{\"manifest\": {\"windows::version\": 1, \"application\": {\"modules\": ["
            "{\"windows:name\": \"AndroidBridge\"}, {\"windows:name\": \"Fernhook\"}]}}}");
  fs::create_directories(product / "plugins");
  fs::create_directory_symlink(BuildDir() / "product" / "bin", product / "bin");
  fs::create_directory_symlink(BuildDir() / "product" / "plugins" / "AndroidBridge",
                               product / "plugins" / "AndroidBridge");
  const fs::path realModule = BuildDir() / "product" / "plugins" / "Fernhook" / "1.0.0";
  const fs::path module = product / "plugins" / "Fernhook" / "1.0.0";
  fs::create_directories(module / "Helper");
  for (const auto& entry : fs::directory_iterator(realModule)) {
    if (entry.path().filename() != "Helper") {
      fs::copy(entry.path(), module / entry.path().filename(), fs::copy_options::recursive);
    }
  }
  const fs::path record = root_ / "decrypter-runs.txt";
  const fs::path realDecrypter = realModule / "Helper" / "Varnel";
  ASSERT_TRUE(fs::exists(realDecrypter));
  WriteText(module / "Helper" / "Varnel",
            "#!/bin/sh\n"
            "{ echo '--- run'; printf 'arg %s\\n' \"$0\" \"$@\"; env; } >> '" +
                record.string() +
                "' || { echo 'Decryption not successful'; echo 'Varnel: cannot record'; exit 1; }\n"
                "exec '" +
                realDecrypter.string() + "' \"$@\"\n");
  fs::permissions(module / "Helper" / "Varnel", fs::perms::owner_all);
  WriteText(root_ / "key.txt", std::string(kKey) + "\n");

  struct Case {
    const char* name;
    std::vector<std::string> keyArgs;
    std::string input;
  } const cases[] = {
      {"key file", {"--key-file", "key.txt"}, ""},
      {"key on standard input", {"--key-file", "-"}, std::string(kKey) + "\n"},
      {"key argument", {"--key", kKey}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    std::vector<std::string> args = {
        "--product-root", product.string(),          "backup", "--device", sim->serial(),
        "--dir",          std::string("b-") + c.name};
    args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());
    const CliRun run = Run(args, c.input, sim->AdbEnvironment());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Contacts decrypted (wa.db)"), std::string::npos) << run.out;
    // The message database and the contacts: two runs, through the stand-in.
    const std::string runs = ReadText(record);
    size_t count = 0;
    for (size_t at = runs.find("--- run"); at != std::string::npos;
         at = runs.find("--- run", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 2u) << runs;
    EXPECT_NE(runs.find("arg -\n"), std::string::npos) << runs;
    EXPECT_EQ(runs.find(kKey), std::string::npos) << runs;
    std::string lower = kKey;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(runs.find(lower), std::string::npos);
  }
}

// The temporary folder is shared by every user: another user's file or folder at the product's
// name there does not take this user's logs or the private folder for the key's screenshot.
TEST_F(KeyTest, AnotherUsersEntryInTheTemporaryFolderIsNoObstacle) {
  auto sim = StartPhoneWithBackup();
  ASSERT_NE(sim, nullptr);
  const fs::path product = ProductWithStandInOcr();
  SetRecognisedText(product, KeyScreenText(kKey));
  const fs::path shared = root_ / "tmp" / "Tarvolin";
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a file", [&] { WriteText(shared, "someone else's"); }},
      {"another user's folder",
       [&] {
         fs::create_directory(shared);
         ASSERT_EQ(chown(shared.c_str(), 4242, 4242), 0);
         fs::permissions(shared, fs::perms::none);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "tmp");
    fs::create_directories(root_ / "tmp");
    c.plant();
    const std::string dir = std::string("backup-") + c.name;
    const CliRun run = Run({"--product-root", product.string(), "backup", "--device", sim->serial(),
                            "--dir", dir, "--key-from-screen"},
                           "", sim->AdbEnvironment());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Backup complete: "), std::string::npos) << run.out;
    // The run's log is in the user's own folder.
    bool logged = false;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp" / TemporaryLevel())) {
      logged = logged || entry.path().filename().string().find(".INFO") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    // The screenshot is gone from the computer and from the phone.
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp")) {
      EXPECT_NE(entry.path().filename(), "64DigitKey.png") << entry.path();
    }
    EXPECT_FALSE(fs::exists(sim->HostPath("/data/local/tmp/64DigitKey.png")));
  }
}

// A program run on a pseudo-terminal: whatever it writes is collected; each time `prompt`
// appears (again), the next line of `typed` is written.
struct TerminalRun {
  int exitCode = -1;
  std::string screen;
};

TerminalRun RunOnTerminal(const std::vector<std::string>& argv, const fs::path& folder,
                          const std::vector<std::string>& environment, const std::string& prompt,
                          const std::vector<std::string>& typed) {
  TerminalRun result;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    for (const std::string& variable : environment) {
      putenv(const_cast<char*>(variable.c_str()));
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  size_t answered = 0;
  size_t searchFrom = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    pollfd wait = {master, POLLIN, 0};
    if (poll(&wait, 1, 1000) < 0 || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not finish; screen so far:\n" << result.screen;
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t count = read(master, buffer, sizeof(buffer));
    if (count <= 0) {
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0 && errno == EAGAIN) {
        continue;
      }
      break;  // EIO: the program and everything it started have closed the terminal
    }
    result.screen.append(buffer, static_cast<size_t>(count));
    const size_t found = result.screen.find(prompt, searchFrom);
    if (found != std::string::npos && answered < typed.size()) {
      const std::string line = typed[answered++] + "\n";
      EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      searchFrom = found + prompt.size();
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(KeyTest, BackupAtATerminalShowsTheKeyReadAndTakesACorrection) {
  auto sim = StartPhoneWithBackup();
  ASSERT_NE(sim, nullptr);
  const fs::path product = ProductWithStandInOcr();
  std::vector<std::string> environment = sim->AdbEnvironment();
  environment.push_back("TMPDIR=" + (root_ / "tmp").string() + "/");
  environment.push_back("OSTREVAN_PRODUCT_ROOT=");
  const std::string misread = MisreadKey();
  std::string spaced = KeyScreenText(kKey);  // typed with spaces, as the screen shows it
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  struct Case {
    const char* name;
    std::string recognised;
    std::vector<std::string> typed;
    int exitCode;
    std::string screen;  // expected on the terminal
  };
  const Case cases[] = {
      {"Enter takes a key read right", KeyScreenText(kKey), {""}, 0, "Backup complete: "},
      {"a typo, then the right key",
       KeyScreenText(misread),
       {"0123", spaced},
       0,
       "That is not 64 hexadecimal digits (4 characters without spaces)"},
      {"Enter takes a misread key", KeyScreenText(misread), {""}, 1, "probably misread by OCR"},
      {"an incomplete key must be typed",
       KeyScreenText(kKey).substr(0, 60),
       {"", kKey},
       0,
       "This is not a complete key (48 of 64 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRecognisedText(product, c.recognised);
    const TerminalRun run = RunOnTerminal(
        {CliProgram().string(), "--product-root", product.string(), "backup", "--device",
         sim->serial(), "--dir", std::string("backup-") + c.name, "--key-from-screen"},
        root_, environment, "the correct key: ", c.typed);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.screen;
    EXPECT_NE(run.screen.find("Key read from the screen:\r\n\r\n    "), std::string::npos)
        << run.screen;
    EXPECT_NE(run.screen.find(c.screen), std::string::npos) << run.screen;
  }
}

}  // namespace
