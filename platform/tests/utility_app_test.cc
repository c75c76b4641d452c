// The running program, product folders, task ids and the desktop opener.
#include "marrow/utility_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marrow/utility_string.h"

namespace {

std::string TakeUtf8(wchar_t* text) {
  if (text == nullptr)
    return "<null>";
  std::string result = BASUtilityString::ToUtf8(text);
  BASUtilityString::Free(text);
  return result;
}

// Saves an environment variable and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

TEST(UtilityApp, AppModuleIsTheRunningExecutable) {
  EXPECT_EQ(TakeUtf8(BASUtilityApp::GetAppModule()),
            std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(UtilityApp, ProductFoldersFollowOverrideThenEnvironmentThenExecutable) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::filesystem::path exe_folder = std::filesystem::path(exe).parent_path();
  const std::string default_root = exe_folder.parent_path().string() + "/";

  struct Case {
    const wchar_t* override_root;  // null: none
    const char* env_root;          // null: unset
    std::string root;
  };
  const Case cases[] = {
      {nullptr, nullptr, default_root},
      {nullptr, "/opt/from-env", "/opt/from-env/"},
      {nullptr, "/opt/from-env/", "/opt/from-env/"},
      {nullptr, "", default_root},
      {L"/srv/product", "/opt/from-env", "/srv/product/"},
      {L"/srv/\u00E9t\u00E9/", nullptr, "/srv/\xC3\xA9t\xC3\xA9/"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("OSTREVAN_PRODUCT_ROOT", c.env_root);
    BASUtilityApp::SetProductInstallDir(c.override_root);
    EXPECT_EQ(TakeUtf8(BASUtilityApp::GetProductInstallDir()), c.root);
    EXPECT_EQ(TakeUtf8(BASUtilityApp::GetProductBinDir()), c.root + "bin/");
    EXPECT_EQ(TakeUtf8(BASUtilityApp::GetProductPluginsDir()), c.root + "plugins/");
  }
  BASUtilityApp::SetProductInstallDir(nullptr);
}

TEST(UtilityApp, TaskIdsAreUniqueAcrossThreadsAndNeverZero) {
  constexpr int kThreads = 8;
  constexpr int kIdsPerThread = 5000;
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kIdsPerThread; ++i)
        ids[t].push_back(BASUtilityApp::GetTaskId());
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::set<uint64_t> all;
  for (const auto& list : ids)
    all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kIdsPerThread));
  EXPECT_EQ(all.count(0), 0u);
}

// Puts a fake "xdg-open" first in PATH that records its arguments in a file.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("marrow-opener-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    record_ = folder_ / "record.txt";
    const std::filesystem::path opener = folder_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << record_.string()
                          << ".tmp\"\nmv \"" << record_.string() << ".tmp\" \"" << record_.string()
                          << "\"\n";
    chmod(opener.c_str(), 0755);
    const char* path = std::getenv("PATH");
    path_ = std::make_unique<ScopedEnv>(
        "PATH", (folder_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str());
  }
  void TearDown() override {
    path_.reset();
    std::filesystem::remove_all(folder_);
  }

  // What the fake opener recorded, waiting for the detached program to finish.
  std::string Recorded() {
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(record_);
      if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(record_);
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "<nothing recorded>";
  }

  std::filesystem::path folder_;
  std::filesystem::path record_;
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(OpenerTest, OpenUrlPassesTheAddressAsOneArgumentWithoutAShell) {
  const char* url = "https://example.org/a b?x=1&y=$(id);`id`";
  ASSERT_TRUE(BASUtilityApp::OpenUrl(url));
  EXPECT_EQ(Recorded(), std::string("1|") + url + "|");
}

TEST_F(OpenerTest, OpenFolderPassesAnAbsolutePath) {
  ASSERT_TRUE(BASUtilityApp::OpenFolder(L"/tmp/caf\u00E9 folder/"));
  EXPECT_EQ(Recorded(), "1|/tmp/caf\xC3\xA9 folder/|");
  // A relative name that looks like an option reaches the opener as a path.
  ASSERT_TRUE(BASUtilityApp::OpenFolder(L"--help"));
  EXPECT_EQ(Recorded(), "1|" + std::filesystem::current_path().string() + "/--help|");
}

TEST(UtilityApp, OpenerRejectsEmptyArguments) {
  EXPECT_FALSE(BASUtilityApp::OpenUrl(nullptr));
  EXPECT_FALSE(BASUtilityApp::OpenUrl(""));
  EXPECT_FALSE(BASUtilityApp::OpenFolder(nullptr));
  EXPECT_FALSE(BASUtilityApp::OpenFolder(L""));
}

}  // namespace
