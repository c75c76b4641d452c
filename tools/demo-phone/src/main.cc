// demo-phone: writes the demo phone, a phone-sim folder that looks like a real Pixel 7 with
// WhatsApp and an end-to-end-encrypted backup, and the plain copies of what it encrypted.
//
//   demo-phone --phone DIR --plain DIR --key-file FILE [--encoder PATH] [--key-screen PATH]
//
// DIR (--phone): phone.json, screen.png (the backup key as WhatsApp shows it) and root/, the
//   phone's "/", with the WhatsApp folder under sdcard/Android/media/com.whatsapp/WhatsApp/.
// DIR (--plain): msgstore.db and the companion files exactly as they were encrypted.
// FILE (--key-file): the 64 hexadecimal digits of the backup key and a newline, for tests.
//   Keep it outside any folder that ships: on the phone the key exists only as the screen image.
//
// The encoder (crypt15-encode) and key-screen default to the programs beside this one. Every
// output is the same on every run except the .crypt15 files, whose nonces are random. Each
// folder is built beside its target and swapped in at the end; a folder already standing there
// is replaced only when it looks like an earlier result (phone.json / msgstore.db inside).
//
// Exit status: 0 written, 1 failed (the reason on standard error), 2 bad command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "companions.h"
#include "content.h"
#include "random.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using demo_phone::BuildSummary;

// Fixed seeds: the demo is the same on every build.
constexpr std::uint64_t kContentSeed = 20240501;
constexpr std::uint64_t kKeySeed = 0x0571e7a4de30f0e5ULL;

constexpr std::string_view kWhatsAppFolder = "root/sdcard/Android/media/com.whatsapp/WhatsApp";

constexpr std::string_view kUsage =
    "usage: demo-phone --phone DIR --plain DIR --key-file FILE [--encoder PATH]\n"
    "                  [--key-screen PATH]\n";

struct Options {
  fs::path phone;
  fs::path plain;
  fs::path keyFile;
  fs::path encoder;
  fs::path keyScreen;
};

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string DemoKey() {
  demo_phone::Rng rng(kKeySeed);
  static const char kDigits[] = "0123456789abcdef";
  std::string key;
  while (key.size() < 64) {
    std::uint64_t v = rng.Next();
    for (int i = 0; i < 16; ++i, v >>= 4)
      key += kDigits[v & 15];
  }
  return key;
}

// Runs a program and waits for it. Its standard output is dropped (key-screen prints the key
// there, which must not land in build logs); standard error stays ours.
void Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw Failure("cannot start " + argv[0] + ": " + std::strerror(error));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw Failure("cannot wait for " + argv[0] + ": " + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Failure(fs::path(argv[0]).filename().string() + " failed (status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
}

void SetTime(const fs::path& path, std::int64_t ms) {
  using namespace std::chrono;
  fs::last_write_time(
      path, file_clock::from_sys(time_point<system_clock, milliseconds>{milliseconds{ms}}));
}

std::string PhoneJson() {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key("properties");
  w.StartObject();
  const std::pair<const char*, const char*> properties[] = {
      {"ro.product.model", "Pixel 7"},
      {"ro.product.brand", "google"},
      {"ro.product.manufacturer", "Google"},
      {"ro.product.name", "panther"},
      {"ro.product.device", "panther"},
      {"ro.product.cpu.abi", "arm64-v8a"},
      {"ro.product.locale", "en-GB"},
      {"net.bt.name", "Pixel 7"},
      {"ro.build.version.release", "14"},
      {"ro.build.version.sdk", "34"},
      {"ro.build.version.security_patch", "2024-08-05"},
      {"ro.build.id", "AP2A.240805.005"},
      {"ro.build.fingerprint",
       "google/panther/panther:14/AP2A.240805.005/12025142:user/release-keys"},
      {"ro.serialno", "28041FDH2000B7"},
      {"persist.sys.timezone", "Europe/London"},
      {"gsm.sim.operator.alpha", "giffgaff"},
  };
  for (const auto& [name, value] : properties) {
    w.Key(name);
    w.String(value);
  }
  w.EndObject();
  w.Key("packages");
  w.StartArray();
  for (const char* package :
       {"com.google.android.apps.maps", "com.android.chrome", "com.whatsapp",
        "com.google.android.gms", "com.android.vending", "com.google.android.gm",
        "com.google.android.youtube", "com.google.android.apps.photos",
        "com.google.android.calendar", "com.google.android.apps.messaging",
        "com.google.android.dialer", "com.google.android.contacts",
        "com.google.android.GoogleCamera", "com.spotify.music", "com.citymapper.app.release",
        "com.instagram.android", "com.android.settings", "com.google.android.inputmethod.latin"}) {
    w.String(package);
  }
  w.EndArray();
  w.Key("dumpsys");
  w.StartObject();
  w.Key("com.whatsapp");
  w.String(
      "Packages:\n"
      "  Package [com.whatsapp] (3f9d2a1):\n"
      "    userId=10245\n"
      "    pkg=Package{8c41e7b com.whatsapp}\n"
      "    codePath=/data/app/~~Xq3vQ2b8Fh0dYcUe1nq9Dw==/com.whatsapp-Wl1nR3mKq8FZ0vYd3s6hPg==\n"
      "    "
      "resourcePath=/data/app/~~Xq3vQ2b8Fh0dYcUe1nq9Dw==/com.whatsapp-Wl1nR3mKq8FZ0vYd3s6hPg==\n"
      "    primaryCpuAbi=arm64-v8a\n"
      "    secondaryCpuAbi=null\n"
      "    versionCode=242978003 minSdk=21 targetSdk=34\n"
      "    versionName=2.24.9.78\n"
      "    splits=[base]\n"
      "    apkSigningVersion=3\n"
      "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n"
      "    dataDir=/data/user/0/com.whatsapp\n"
      "    timeStamp=2024-05-10 09:12:44\n"
      "    firstInstallTime=2022-11-19 14:03:51\n"
      "    lastUpdateTime=2025-01-28 03:15:20\n"
      "    installerPackageName=com.android.vending\n"
      "    User 0: ceDataInode=81263 installed=true hidden=false suspended=false "
      "distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false "
      "virtual=false\n");
  w.Key("com.google.android.gms");
  w.String(
      "Packages:\n"
      "  Package [com.google.android.gms] (a07c5e2):\n"
      "    userId=10139\n"
      "    versionCode=243234035 minSdk=31 targetSdk=34\n"
      "    versionName=24.32.34 (190400-663209413)\n"
      "    flags=[ SYSTEM HAS_CODE PERSISTENT ALLOW_CLEAR_USER_DATA UPDATED_SYSTEM_APP ]\n"
      "    User 0: ceDataInode=4417 installed=true hidden=false suspended=false "
      "stopped=false notLaunched=false enabled=0 instant=false virtual=false\n");
  w.EndObject();
  w.Key("legacy");
  w.Bool(false);
  w.Key("screen");
  w.String("screen.png");
  w.Key("fileOwner");
  w.String("u0_a245");
  w.Key("fileGroup");
  w.String("media_rw");
  w.EndObject();
  return std::string(buffer.GetString()) + "\n";
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out)
    throw Failure("cannot write " + path.string());
}

// An existing target may be replaced only when it holds `marker` (an earlier result) or nothing
// at all.
void CheckReplaceable(const fs::path& target, std::string_view marker) {
  if (fs::exists(target) &&
      (!fs::is_directory(target) || (!fs::is_empty(target) && !fs::exists(target / marker))))
    throw Failure(target.string() + " exists and does not look like an earlier result (no " +
                  std::string(marker) + "); not replacing it");
}

// Replaces `target` with the finished `fresh` folder.
void SwapIn(const fs::path& fresh, const fs::path& target, std::string_view marker) {
  CheckReplaceable(target, marker);
  fs::remove_all(target);
  fs::rename(fresh, target);
}

void Generate(const Options& o) {
  // Refuse before the long work, and again at the swap.
  CheckReplaceable(o.phone, "phone.json");
  CheckReplaceable(o.plain, "msgstore.db");
  const std::string key = DemoKey();
  const fs::path phoneNew = o.phone.string() + ".partial";
  const fs::path plainNew = o.plain.string() + ".partial";
  fs::remove_all(phoneNew);
  fs::remove_all(plainNew);
  // Half-built folders go away again when anything below fails.
  struct Cleanup {
    const fs::path& a;
    const fs::path& b;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(a, ignored);
      fs::remove_all(b, ignored);
    }
  } cleanup{phoneNew, plainNew};
  if (!o.phone.parent_path().empty())
    fs::create_directories(o.phone.parent_path());
  if (!o.plain.parent_path().empty())
    fs::create_directories(o.plain.parent_path());

  const fs::path whatsapp = phoneNew / kWhatsAppFolder;
  for (const fs::path& dir : {whatsapp / "Databases", whatsapp / "Backups", whatsapp / "Media",
                              phoneNew / "root/sdcard/Download", phoneNew / "root/sdcard/DCIM",
                              phoneNew / "root/data/local/tmp", plainNew})
    fs::create_directories(dir);

  const BuildSummary summary =
      demo_phone::BuildMessageDatabase(plainNew / "msgstore.db", whatsapp, kContentSeed);
  demo_phone::WriteCompanions(plainNew, summary, kContentSeed);

  // The phone made its backup in the night after the last message.
  const std::int64_t backupMs = summary.lastMessageMs + 3 * 3600 * 1000LL;
  const fs::path database = whatsapp / "Databases/msgstore.db.crypt15";
  Run({o.encoder.string(), key, (plainNew / "msgstore.db").string(), database.string()});
  SetTime(database, backupMs);
  for (const std::string& name : demo_phone::CompanionNames()) {
    const fs::path out = whatsapp / "Backups" / (name + ".crypt15");
    Run({o.encoder.string(), "--no-feature-marker", "--no-md5", key, (plainNew / name).string(),
         out.string()});
    SetTime(out, backupMs);
  }

  Run({o.keyScreen.string(), "--key", key, "--style", "phone", "--out",
       (phoneNew / "screen.png").string()});
  WriteText(phoneNew / "phone.json", PhoneJson());

  SwapIn(phoneNew, o.phone, "phone.json");
  SwapIn(plainNew, o.plain, "msgstore.db");
  const fs::path keyNew = o.keyFile.string() + ".partial";
  if (!o.keyFile.parent_path().empty())
    fs::create_directories(o.keyFile.parent_path());
  WriteText(keyNew, key + "\n");
  fs::rename(keyNew, o.keyFile);

  std::cerr << "demo-phone: " << summary.chats << " chats, " << summary.messages << " messages, "
            << summary.mediaFiles << " media files (" << summary.mediaBytes / 1024 << " KiB) in "
            << o.phone.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << "demo-phone: " << arg << " needs a value\n" << kUsage;
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--phone") {
      o.phone = value;
    } else if (arg == "--plain") {
      o.plain = value;
    } else if (arg == "--key-file") {
      o.keyFile = value;
    } else if (arg == "--encoder") {
      o.encoder = value;
    } else if (arg == "--key-screen") {
      o.keyScreen = value;
    } else {
      std::cerr << "demo-phone: unknown option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (o.phone.empty() || o.plain.empty() || o.keyFile.empty()) {
    std::cerr << "demo-phone: --phone, --plain and --key-file are required\n" << kUsage;
    return 2;
  }
  try {
    const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    if (o.encoder.empty())
      o.encoder = self / "crypt15-encode";
    if (o.keyScreen.empty())
      o.keyScreen = self / "key-screen";
    Generate(o);
  } catch (const std::exception& e) {
    std::cerr << "demo-phone: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
