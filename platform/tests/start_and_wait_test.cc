// Starting a program and waiting a while for it (BASProcess::StartAndWait), and the broken-pipe
// setting, with real small programs.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marrow/process.h"
#include "marrow/utility_sys.h"

namespace {

namespace fs = std::filesystem;

const std::string kHelper = MARROW_TEST_HELPER;
// Long enough for any loaded machine to start and end a tiny program.
constexpr int64_t kPatientMs = 60000;

TEST(StartAndWait, ProgramsThatEndInTime) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int exitCode;
    int termSignal;
  };
  const Case cases[] = {
      {"true", {"true"}, 0, 0},
      {"false", {"false"}, 1, 0},
      {"an exit code", {kHelper, "exit", "42"}, 42, 0},
      {"killed by a signal", {kHelper, "signal", "15"}, -1, SIGTERM},
      // Each argv element reaches the program as one argument, spaces and quotes included.
      {"one argument with spaces", {"test", "a \"b\" c", "=", "a \"b\" c"}, 0, 0},
  };
  for (const Case& c : cases) {
    const BASStartResult result = BASProcess::StartAndWait(c.argv, kPatientMs);
    EXPECT_TRUE(result.started) << c.what << ": " << result.error;
    EXPECT_TRUE(result.exited) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(result.termSignal, c.termSignal) << c.what;
  }
}

TEST(StartAndWait, AProgramStillRunningIsLeftRunning) {
  // Ends by itself a little later; the watcher, not this process, reaps it.
  const BASStartResult result = BASProcess::StartAndWait({"sleep", "3"}, 50);
  EXPECT_TRUE(result.started) << result.error;
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.exitCode, -1);

  const BASStartResult unwaited = BASProcess::StartAndWait({"sleep", "3"}, 0);
  EXPECT_TRUE(unwaited.started) << unwaited.error;
  EXPECT_FALSE(unwaited.exited);
}

TEST(StartAndWait, ProgramsThatCannotStart) {
  const fs::path dir = fs::temp_directory_path() / ("marrow-start-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Not executable at all, and executable but no program the system can run.
  std::ofstream(dir / "plain") << "data";
  fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(dir / "junk") << std::string(
      "\x7f"
      "ELF junk",
      8);
  fs::permissions(dir / "junk", fs::perms::owner_all);
  struct Case {
    std::vector<std::string> argv;
    const char* error_part;
  };
  const Case cases[] = {
      {{}, "no program given"},
      {{""}, "no program given"},
      {{"ostrevan-no-such-program"}, "program not found"},
      {{"/nonexistent/folder/program"}, "program not found"},
      {{(dir / "plain").string()}, "program not found"},
      {{(dir / "junk").string()}, "Exec format error"},  // reported by the exec itself
  };
  for (const Case& c : cases) {
    const BASStartResult result = BASProcess::StartAndWait(c.argv, kPatientMs);
    EXPECT_FALSE(result.started) << c.error_part;
    EXPECT_FALSE(result.exited) << c.error_part;
    EXPECT_NE(result.error.find(c.error_part), std::string::npos) << result.error;
  }
  fs::remove_all(dir);
}

// In a child of the test (gtest's death-test fork): write into a pipe nobody reads.
[[noreturn]] void WriteToABrokenPipe(bool ignore) {
  if (ignore)
    BASUtilitySys::IgnoreBrokenPipe();
  int fds[2];
  if (pipe(fds) != 0)
    _exit(3);
  close(fds[0]);
  const char byte = 'x';
  const ssize_t n = write(fds[1], &byte, 1);
  _exit(n < 0 && errno == EPIPE ? 0 : 4);
}

TEST(BrokenPipe, AWriteWithoutReaderFailsInsteadOfEndingTheProcess) {
  EXPECT_EXIT(WriteToABrokenPipe(false), ::testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(WriteToABrokenPipe(true), ::testing::ExitedWithCode(0), "");
}

TEST(BrokenPipe, ProgramsStartedLaterGetTheDefaultActionBack) {
  // A shell cannot undo a SIGPIPE that was ignored when it started: it would survive its own
  // kill and exit with 7.
  EXPECT_EXIT(
      {
        BASUtilitySys::IgnoreBrokenPipe();
        const BASStartResult result =
            BASProcess::StartAndWait({"sh", "-c", "kill -PIPE $$; exit 7"}, kPatientMs);
        _exit(result.exited && result.termSignal == SIGPIPE ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
