// Finding the running copies of a program and asking them to end, with real processes started
// from private copies of the test helper (other tests run the helper itself at the same time);
// the hold on one process, with children of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marrow/process.h"

namespace {

namespace fs = std::filesystem;

const std::string kHelper = MARROW_TEST_HELPER;
constexpr int64_t kPatientMs = 60000;

class ProcessCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("marrow-copies-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    program_ = folder_ / "program";
    fs::copy_file(kHelper, program_);
    // Its path starts with the program's: a copy only by a substring test.
    longer_ = folder_ / "program-other";
    fs::copy_file(kHelper, longer_);
  }
  void TearDown() override {
    for (const fs::path& path : {program_, longer_}) {
      for (const BASProcessHandle& copy : BASProcess::FindCopiesOf(path)) {
        kill(static_cast<pid_t>(copy.Pid()), SIGKILL);
      }
    }
    fs::remove_all(folder_);
  }

  // Starts `count` sleeping copies of `program` and waits until they all run.
  static void StartCopies(const fs::path& program, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(BASProcess::Start({program.string(), "sleep", "60000"}));
    }
    for (int wait = 0; wait < 3000 && BASProcess::FindCopiesOf(program).size() < count; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(BASProcess::FindCopiesOf(program).size(), count);
  }

  fs::path folder_;
  fs::path program_;
  fs::path longer_;
};

TEST_F(ProcessCopiesTest, FindsExactlyTheCopiesAndEndsThem) {
  StartCopies(program_, 2);
  StartCopies(longer_, 1);
  const std::vector<BASProcessHandle> copies = BASProcess::FindCopiesOf(program_);
  for (const BASProcessHandle& copy : copies) {
    EXPECT_NE(copy.Pid(), static_cast<long>(getpid()));
    EXPECT_EQ(copy.Program(), fs::canonical(program_).string());
  }
  EXPECT_TRUE(BASProcess::EndPolitely(copies, kPatientMs).empty());
  EXPECT_TRUE(BASProcess::FindCopiesOf(program_).empty());
  // The other program was left alone.
  EXPECT_EQ(BASProcess::FindCopiesOf(longer_).size(), 1u);
}

TEST_F(ProcessCopiesTest, ACopyThatDoesNotEndIsReported) {
  const fs::path ready = folder_ / "ignoring";
  ASSERT_TRUE(BASProcess::Start({program_.string(), "stubborn", "60000", ready.string()}));
  for (int wait = 0; wait < 3000 && !fs::exists(ready); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<BASProcessHandle> copies = BASProcess::FindCopiesOf(program_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(BASProcess::EndPolitely(copies, 300), std::vector<long>{copies[0].Pid()});
}

TEST_F(ProcessCopiesTest, ACopyOfAReplacedFileIsStillACopy) {
  StartCopies(program_, 1);
  // An update replaces the file under the running copy.
  fs::remove(program_);
  fs::copy_file(kHelper, program_);
  EXPECT_EQ(BASProcess::FindCopiesOf(program_).size(), 1u);
}

// A child of the test that waits on a pipe: a byte makes it run the helper program (the same
// process, another program), the pipe's end makes it exit.
class WaitingChild {
 public:
  WaitingChild() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[1]);
      char byte;
      if (read(ends[0], &byte, 1) == 1)
        execl(kHelper.c_str(), kHelper.c_str(), "sleep", "60000", static_cast<char*>(nullptr));
      _exit(0);
    }
    close(ends[0]);
    write_ = ends[1];
  }
  ~WaitingChild() {
    if (write_ >= 0)
      close(write_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  long pid() const { return pid_; }

  // Runs the helper program in the child and waits until the system shows it.
  void RunHelper() {
    ASSERT_EQ(write(write_, "x", 1), 1);
    const fs::path exe = "/proc/" + std::to_string(pid_) + "/exe";
    const fs::path helper = fs::canonical(kHelper);
    std::error_code error;
    for (int wait = 0; wait < 3000 && fs::read_symlink(exe, error) != helper; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(fs::read_symlink(exe, error), helper);
  }
  // Ends the child by SIGKILL and waits until it is a zombie, not reaping it.
  void KillAndLeaveZombie() {
    kill(pid_, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT), 0);
  }
  // Reaps the child; its wait status.
  int Reap() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int write_ = -1;
  bool reaped_ = false;
};

struct HoldKind {
  const char* name;
  BASProcessHandle (*open)(long pid);
};
const HoldKind kHoldKinds[] = {
    {"descriptor", &BASProcessHandle::Open},
    {"program and start time", &BASProcessHandle::TEST_OpenWithoutDescriptor},
};

TEST(ProcessHandle, TheSignalReachesTheProcessHeld) {
  for (const HoldKind& kind : kHoldKinds) {
    SCOPED_TRACE(kind.name);
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    const BASProcessHandle held = kind.open(child.pid());
    ASSERT_TRUE(held.Valid());
    EXPECT_EQ(held.Pid(), child.pid());
    EXPECT_FALSE(held.HasEnded());
    EXPECT_TRUE(held.AskToEnd());
    const int status = child.Reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(held.HasEnded());
  }
}

TEST(ProcessHandle, NothingIsSignalledOnceTheProcessHasEnded) {
  for (const HoldKind& kind : kHoldKinds) {
    SCOPED_TRACE(kind.name);
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    const BASProcessHandle held = kind.open(child.pid());
    ASSERT_TRUE(held.Valid());
    // Ended but not reaped: its id is still taken, and nothing is sent to it.
    child.KillAndLeaveZombie();
    EXPECT_TRUE(held.HasEnded());
    EXPECT_FALSE(held.AskToEnd());
    EXPECT_FALSE(kind.open(child.pid()).Valid());
    // Reaped: the id is free for any process the system starts next.
    EXPECT_TRUE(WIFSIGNALED(child.Reap()));
    EXPECT_TRUE(held.HasEnded());
    EXPECT_FALSE(held.AskToEnd());
    EXPECT_FALSE(kind.open(child.pid()).Valid());
  }
}

TEST(ProcessHandle, WithoutADescriptorAnotherProgramUnderTheIdIsLeftAlone) {
  WaitingChild child;
  ASSERT_GT(child.pid(), 0);
  const BASProcessHandle held = BASProcessHandle::TEST_OpenWithoutDescriptor(child.pid());
  ASSERT_TRUE(held.Valid());
  EXPECT_EQ(held.Program(), fs::canonical("/proc/self/exe").string());
  // The id now runs another program: to the hold that is not the process it was given.
  child.RunHelper();
  EXPECT_TRUE(held.HasEnded());
  EXPECT_FALSE(held.AskToEnd());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waitpid(child.pid(), nullptr, WNOHANG), 0) << "the other program was signalled";
}

TEST(ProcessHandle, EmptyAndMovedHoldsHoldNothing) {
  for (const long pid : {0L, -1L, 1L << 40}) {
    const BASProcessHandle none = BASProcessHandle::Open(pid);
    EXPECT_FALSE(none.Valid()) << pid;
    EXPECT_TRUE(none.HasEnded()) << pid;
    EXPECT_FALSE(none.AskToEnd()) << pid;
  }
  WaitingChild child;
  ASSERT_GT(child.pid(), 0);
  BASProcessHandle first = BASProcessHandle::Open(child.pid());
  BASProcessHandle second = std::move(first);
  EXPECT_FALSE(first.Valid());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_FALSE(first.AskToEnd());
  ASSERT_TRUE(second.Valid());
  EXPECT_TRUE(second.AskToEnd());
  EXPECT_TRUE(WIFSIGNALED(child.Reap()));
}

TEST(ProcessCopies, NoProgramNoCopies) {
  EXPECT_TRUE(BASProcess::FindCopiesOf("/nonexistent/program").empty());
  EXPECT_TRUE(BASProcess::EndPolitely({}, 1000).empty());
}

}  // namespace
