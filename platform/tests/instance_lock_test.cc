// The single-instance lock, against a second process (lock_helper.cc) and planted files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "marrow/process.h"
#include "marrow/utility_sys.h"

namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "Global_Tarvolin Ostrevan_2.0.26";

// A private runtime folder for one test, given to this process and to the helper.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("marrow-runtime-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    old_ = had_old_ ? old : "";
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(dir_);
  }

  // The outcome number the helper process gets for `name`.
  int OutcomeInOtherProcess(const std::string& name) {
    BASProcessOptions options;
    options.extraEnvironment = {"XDG_RUNTIME_DIR=" + dir_.string()};
    const BASProcessResult result = BASProcess::Run({MARROW_TEST_LOCK_HELPER, name}, options);
    EXPECT_TRUE(result.started) << result.error;
    return result.exitCode;
  }

  fs::path LockPath() const { return dir_ / (std::string(kName) + ".lock"); }

  fs::path dir_;
  bool had_old_ = false;
  std::string old_;
};

constexpr int kAcquired = static_cast<int>(BASInstanceLockOutcome::kAcquired);
constexpr int kHeldElsewhere = static_cast<int>(BASInstanceLockOutcome::kHeldElsewhere);

TEST_F(InstanceLockTest, ASecondProcessIsRefusedWhileHeldAndGetsItAfterRelease) {
  BASInstanceLock lock = BASUtilitySys::AcquireInstanceLock(kName);
  ASSERT_TRUE(lock.IsHeld());
  EXPECT_EQ(lock.GetOutcome(), BASInstanceLockOutcome::kAcquired);
  EXPECT_EQ(OutcomeInOtherProcess(kName), kHeldElsewhere);
  EXPECT_EQ(OutcomeInOtherProcess("another name"), kAcquired);  // names are independent

  lock.Release();
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(OutcomeInOtherProcess(kName), kAcquired);
  // The other process has ended, so its hold has too (also without a release of its own).
  EXPECT_TRUE(BASUtilitySys::AcquireInstanceLock(kName).IsHeld());
}

TEST_F(InstanceLockTest, ASecondHolderInTheSameProcessIsRefusedUntilTheFirstGoes) {
  {
    BASInstanceLock first = BASUtilitySys::AcquireInstanceLock(kName);
    ASSERT_TRUE(first);
    const BASInstanceLock second = BASUtilitySys::AcquireInstanceLock(kName);
    EXPECT_FALSE(second);
    EXPECT_EQ(second.GetOutcome(), BASInstanceLockOutcome::kHeldElsewhere);

    BASInstanceLock moved = std::move(first);  // the hold moves with the object
    EXPECT_FALSE(first.IsHeld());              // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.IsHeld());
    EXPECT_FALSE(BASUtilitySys::AcquireInstanceLock(kName));
  }
  EXPECT_TRUE(BASUtilitySys::AcquireInstanceLock(kName));
}

TEST_F(InstanceLockTest, TheLockFileIsPrivateAndNotInheritedByPrograms) {
  const BASInstanceLock lock = BASUtilitySys::AcquireInstanceLock(kName);
  ASSERT_TRUE(lock);
  struct stat info;
  ASSERT_EQ(lstat(LockPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The descriptor that holds the lock closes on exec.
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != LockPath())
      continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST_F(InstanceLockTest, PlantedFilesAndBadNamesAreRefused) {
  // A symbolic link at the lock path: neither followed nor its target created.
  const fs::path target = dir_ / "elsewhere";
  fs::create_symlink(target, LockPath());
  BASInstanceLock lock = BASUtilitySys::AcquireInstanceLock(kName);
  EXPECT_FALSE(lock);
  EXPECT_EQ(lock.GetOutcome(), BASInstanceLockOutcome::kUnusable);
  EXPECT_FALSE(fs::exists(target));

  // A link to an existing file is refused just the same.
  std::ofstream(target) << "x";
  EXPECT_EQ(BASUtilitySys::AcquireInstanceLock(kName).GetOutcome(),
            BASInstanceLockOutcome::kUnusable);

  // A FIFO or a folder at the lock path.
  ASSERT_EQ(mkfifo((dir_ / "fifo.lock").c_str(), 0600), 0);
  EXPECT_EQ(BASUtilitySys::AcquireInstanceLock("fifo").GetOutcome(),
            BASInstanceLockOutcome::kUnusable);
  fs::create_directory(dir_ / "folder.lock");
  EXPECT_EQ(BASUtilitySys::AcquireInstanceLock("folder").GetOutcome(),
            BASInstanceLockOutcome::kUnusable);

  for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
    EXPECT_EQ(BASUtilitySys::AcquireInstanceLock(name).GetOutcome(),
              BASInstanceLockOutcome::kUnusable)
        << '"' << name << '"';
  }
  EXPECT_EQ(BASUtilitySys::AcquireInstanceLock(nullptr).GetOutcome(),
            BASInstanceLockOutcome::kUnusable);
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.lock"));
}

TEST_F(InstanceLockTest, ALockFileLeftBehindIsTakenAgain) {
  std::ofstream(LockPath()) << "left by a copy that died";
  fs::permissions(LockPath(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(BASUtilitySys::AcquireInstanceLock(kName));
}

}  // namespace
