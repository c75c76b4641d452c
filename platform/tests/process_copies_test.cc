// Finding the running copies of a program and asking them to end, with real processes started
// from private copies of the test helper (other tests run the helper itself at the same time).
#include <signal.h>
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
      for (const long pid : BASProcess::FindCopiesOf(path)) {
        kill(static_cast<pid_t>(pid), SIGKILL);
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
  const std::vector<long> copies = BASProcess::FindCopiesOf(program_);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), static_cast<long>(getpid())), 0);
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
  const std::vector<long> copies = BASProcess::FindCopiesOf(program_);
  EXPECT_EQ(BASProcess::EndPolitely(copies, 300), copies);
}

TEST_F(ProcessCopiesTest, ACopyOfAReplacedFileIsStillACopy) {
  StartCopies(program_, 1);
  // An update replaces the file under the running copy.
  fs::remove(program_);
  fs::copy_file(kHelper, program_);
  EXPECT_EQ(BASProcess::FindCopiesOf(program_).size(), 1u);
}

TEST(ProcessCopies, NoProgramNoCopies) {
  EXPECT_TRUE(BASProcess::FindCopiesOf("/nonexistent/program").empty());
  EXPECT_TRUE(BASProcess::EndPolitely({}, 1000).empty());
}

}  // namespace
