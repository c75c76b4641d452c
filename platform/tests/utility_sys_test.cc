// System folders, local time, byte order and the interrupt watcher.
#include "marrow/utility_sys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marrow/utility_string.h"

namespace {

namespace fs = std::filesystem;

std::string TakeUtf8(wchar_t* text) {
  if (text == nullptr)
    return "<null>";
  std::string result = BASUtilityString::ToUtf8(text);
  BASUtilityString::Free(text);
  return result;
}

// Sets (or, with null, removes) environment variables for one test and restores them.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(UtilitySys, FoldersFromTheEnvironment) {
  struct Case {
    const char* xdg_config;
    const char* home;
    const char* tmpdir;
    std::string app_data;
    std::string temp;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/var/tmp", "/cfg/", "/var/tmp/"},
      {"/cfg/", "/home/u", "/var/tmp/", "/cfg/", "/var/tmp/"},
      {nullptr, "/home/u", nullptr, "/home/u/.config/", "/tmp/"},
      {"", "/home/u/", "", "/home/u/.config/", "/tmp/"},
      {"relative/cfg", "/home/u", "relative", "/home/u/.config/", "/tmp/"},  // must be absolute
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.Set("XDG_CONFIG_HOME", c.xdg_config);
    env.Set("HOME", c.home);
    env.Set("TMPDIR", c.tmpdir);
    EXPECT_EQ(TakeUtf8(BASUtilitySys::GetAppDataDir()), c.app_data);
    EXPECT_EQ(TakeUtf8(BASUtilitySys::GetTempDir()), c.temp);
  }
}

TEST(UtilitySys, DocumentsFolder) {
  const fs::path home = fs::temp_directory_path() / ("marrow-home-" + std::to_string(getpid()));
  fs::create_directories(home / ".config");
  struct Case {
    const char* env;        // XDG_DOCUMENTS_DIR, null: unset
    const char* user_dirs;  // contents of user-dirs.dirs, null: no file
    std::string expected;
  };
  const std::string h = home.string();
  const Case cases[] = {
      {"/data/docs", nullptr, "/data/docs/"},
      {"relative", nullptr, h + "/Documents/"},
      {nullptr, nullptr, h + "/Documents/"},
      {nullptr, "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       h + "/Dokumente/"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs/"},
      {nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", h + "/Documents/"},  // disabled entry
      {nullptr, "XDG_DOCUMENTS_DIR=\"rel/path\"\n", h + "/Documents/"},
      {nullptr, "XDG_DOCUMENTS_DIR=\"unterminated\n", h + "/Documents/"},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.Set("HOME", home.c_str());
    env.Set("XDG_CONFIG_HOME", nullptr);
    env.Set("XDG_DOCUMENTS_DIR", c.env);
    fs::remove(home / ".config" / "user-dirs.dirs");
    if (c.user_dirs != nullptr)
      std::ofstream(home / ".config" / "user-dirs.dirs") << c.user_dirs;
    EXPECT_EQ(TakeUtf8(BASUtilitySys::GetDocumentsDir()), c.expected)
        << (c.user_dirs ? c.user_dirs : "no user-dirs.dirs");
  }
  fs::remove_all(home);
}

TEST(UtilitySys, IsTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(BASUtilitySys::IsTerminal(fds[0]));
  EXPECT_FALSE(BASUtilitySys::IsTerminal(fds[1]));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(BASUtilitySys::IsTerminal(-1));
  // A pseudo-terminal's far end is a terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0)
    GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(BASUtilitySys::IsTerminal(slave));
  close(slave);
  close(master);
}

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() / ("marrow-rt-" + std::to_string(getpid()));
    fs::create_directories(tmp_);
    env_.Set("XDG_RUNTIME_DIR", nullptr);
    env_.Set("TMPDIR", tmp_.c_str());
    expected_ = tmp_ / ("ostrevan-" + std::to_string(getuid()));
  }
  void TearDown() override { fs::remove_all(tmp_); }

  EnvGuard env_;
  fs::path tmp_;
  fs::path expected_;
};

TEST_F(RuntimeDirTest, UsesXdgRuntimeDirWhenSet) {
  env_.Set("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(TakeUtf8(BASUtilitySys::GetRuntimeDir()), "/run/user/4242/");
}

TEST_F(RuntimeDirTest, CreatesAPrivateFolderUnderTheTemporaryFolder) {
  EXPECT_EQ(TakeUtf8(BASUtilitySys::GetRuntimeDir()), expected_.string() + "/");
  struct stat info;
  ASSERT_EQ(lstat(expected_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // An existing folder of ours with loose permissions is reused and made private.
  chmod(expected_.c_str(), 0777);
  EXPECT_EQ(TakeUtf8(BASUtilitySys::GetRuntimeDir()), expected_.string() + "/");
  ASSERT_EQ(lstat(expected_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDirTest, RefusesASymbolicLinkOrAFile) {
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_directory_symlink(tmp_ / "elsewhere", expected_);
  EXPECT_EQ(BASUtilitySys::GetRuntimeDir(), nullptr);
  fs::remove(expected_);
  std::ofstream(expected_.string()) << "x";
  EXPECT_EQ(BASUtilitySys::GetRuntimeDir(), nullptr);
}

TEST_F(RuntimeDirTest, RefusesAFolderOfAnotherUser) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to create a folder owned by someone else";
  fs::create_directory(expected_);
  ASSERT_EQ(chown(expected_.c_str(), 12345, 12345), 0);
  EXPECT_EQ(BASUtilitySys::GetRuntimeDir(), nullptr);
}

TEST(UtilitySys, GetNowDateTime) {
  char buffer[64];
  const time_t before = time(nullptr);
  const size_t written = BASUtilitySys::GetNowDateTime(buffer, sizeof(buffer), "%Y%m%d");
  const time_t after = time(nullptr);
  ASSERT_EQ(written, 8u);
  EXPECT_EQ(std::strlen(buffer), 8u);
  // The date of one of the two instants around the call (a day may turn over in between).
  char expected_before[16], expected_after[16];
  struct tm local;
  strftime(expected_before, sizeof(expected_before), "%Y%m%d", localtime_r(&before, &local));
  strftime(expected_after, sizeof(expected_after), "%Y%m%d", localtime_r(&after, &local));
  EXPECT_TRUE(std::strcmp(buffer, expected_before) == 0 || std::strcmp(buffer, expected_after) == 0)
      << buffer;

  EXPECT_EQ(BASUtilitySys::GetNowDateTime(buffer, sizeof(buffer), "%Y%m%d%H%M%S"), 14u);
  EXPECT_EQ(BASUtilitySys::GetNowDateTime(buffer, sizeof(buffer), "literal"), 7u);
  EXPECT_STREQ(buffer, "literal");

  // Too small: nothing but an empty text.
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(BASUtilitySys::GetNowDateTime(small, sizeof(small), "%Y%m%d"), 0u);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(BASUtilitySys::GetNowDateTime(buffer, sizeof(buffer), nullptr), 0u);
  EXPECT_EQ(BASUtilitySys::GetNowDateTime(nullptr, 10, "%Y"), 0u);
}

TEST(UtilitySys, IsLittleEndian) {
  const uint32_t value = 1;
  unsigned char first;
  std::memcpy(&first, &value, 1);
  EXPECT_EQ(BASUtilitySys::IsLittleEndian(), first == 1);
}

TEST(UtilitySys, InterruptHandlerRunsOnAWatcherThread) {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  std::thread::id handler_thread;
  BASUtilitySys::SetInterruptHandler([&] {
    std::lock_guard<std::mutex> lock(mutex);  // would deadlock in signal context
    ++calls;
    handler_thread = std::this_thread::get_id();
    cv.notify_all();
  });
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls == 1; }));
  }
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls == 2; }));
    EXPECT_NE(handler_thread, std::this_thread::get_id());
  }

  // Replacing the handler: only the new one is called.
  int replaced_calls = 0;
  BASUtilitySys::SetInterruptHandler([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++replaced_calls;
    cv.notify_all();
  });
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return replaced_calls == 1; }));
    EXPECT_EQ(calls, 2);
  }

  // Uninstalled: the previous action (the default, which would end us) is back.
  BASUtilitySys::SetInterruptHandler(nullptr);
  struct sigaction current;
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
