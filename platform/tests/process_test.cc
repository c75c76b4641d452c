// The process runner against a real helper program (process_helper.cc).
#include "marrow/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kHelper = MARROW_TEST_HELPER;

std::vector<std::string> Helper(std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {kHelper};
  argv.insert(argv.end(), args);
  return argv;
}

BASProcessOptions WithMode(BASProcessOutput mode) {
  BASProcessOptions options;
  options.outputMode = mode;
  return options;
}

// Position of the first byte that differs from the helper's "big" pattern, or npos.
size_t PatternMismatch(const std::string& data, size_t stream) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) != (i * 7 + stream) % 256)
      return i;
  }
  return std::string::npos;
}

std::string InterleavedLines(int n, bool out, bool err) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (out)
      text += "out " + std::to_string(i) + "\n";
    if (err)
      text += "err " + std::to_string(i) + "\n";
  }
  return text;
}

// True when the pid no longer names a live process (gone, or a zombie awaiting its reaper).
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat)
    return true;
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

TEST(ProcessRun, CapturesMoreThanTenMegabytesOnBothStreamsWithoutDeadlock) {
  constexpr size_t kBytes = 12 * 1024 * 1024;
  const BASProcessResult result = BASProcess::Run(Helper({"big", std::to_string(kBytes)}),
                                                  WithMode(BASProcessOutput::kSeparate));
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_TRUE(result.Succeeded());
  ASSERT_EQ(result.output.size(), kBytes);
  ASSERT_EQ(result.errorOutput.size(), kBytes);
  EXPECT_EQ(PatternMismatch(result.output, 0), std::string::npos);
  EXPECT_EQ(PatternMismatch(result.errorOutput, 1), std::string::npos);
}

TEST(ProcessRun, MergedModeTakesBothLargeStreams) {
  constexpr size_t kBytes = 11 * 1024 * 1024;
  const BASProcessResult result =
      BASProcess::Run(Helper({"big", std::to_string(kBytes)}), WithMode(BASProcessOutput::kMerged));
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.output.size(), 2 * kBytes);
  EXPECT_TRUE(result.errorOutput.empty());
}

TEST(ProcessRun, OutputModes) {
  struct Case {
    BASProcessOutput mode;
    std::string output;
    std::string errorOutput;
  };
  const Case cases[] = {
      {BASProcessOutput::kMerged, InterleavedLines(300, true, true), ""},
      {BASProcessOutput::kSeparate, InterleavedLines(300, true, false),
       InterleavedLines(300, false, true)},
      {BASProcessOutput::kDiscard, "", ""},
  };
  for (const Case& c : cases) {
    const BASProcessResult result =
        BASProcess::Run(Helper({"interleave", "300"}), WithMode(c.mode));
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, c.output) << "mode " << static_cast<int>(c.mode);
    EXPECT_EQ(result.errorOutput, c.errorOutput) << "mode " << static_cast<int>(c.mode);
  }
}

TEST(ProcessRun, ExitStatusAndSignals) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    int termSignal;
  };
  const Case cases[] = {
      {{"exit", "0"}, 0, 0},    {{"exit", "3"}, 3, 0},      {{"exit", "255"}, 255, 0},
      {{"signal", "9"}, -1, 9}, {{"signal", "15"}, -1, 15}, {{"signal", "11"}, -1, 11},
      {{"signal", "6"}, -1, 6},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kHelper};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const BASProcessResult result = BASProcess::Run(argv);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(result.termSignal, c.termSignal) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(result.Succeeded(), c.exitCode == 0 && c.termSignal == 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.stopped);
  }
}

TEST(ProcessRun, ProgramThatCannotBeStarted) {
  const std::vector<std::vector<std::string>> cases = {
      {"marrow-no-such-program"},
      {"/nonexistent/folder/program"},
      {"/etc/passwd"},  // exists, not executable
      {},
  };
  for (const auto& argv : cases) {
    const BASProcessResult result = BASProcess::Run(argv);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_FALSE(result.error.empty());
    if (!argv.empty()) {
      EXPECT_NE(result.error.find(argv[0]), std::string::npos) << result.error;
    }
  }
}

TEST(ProcessRun, TimeLimitKillsTheProgramAndItsChildren) {
  BASProcessOptions options;
  options.timeoutMs = 300;
  const BASProcessResult result = BASProcess::Run(Helper({"group-sleep"}), options);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.termSignal, SIGKILL);
  EXPECT_FALSE(result.Succeeded());
  // The grandchild printed its pid before the limit; the group kill must have reached it.
  const pid_t grandchild = std::atoi(result.output.c_str());
  ASSERT_GT(grandchild, 0) << result.output;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = ProcessEnded(grandchild);
    if (!ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(ended);
}

TEST(ProcessRun, EndlessWriterStillEndsAtTheLimit) {
  BASProcessOptions options;
  options.timeoutMs = 300;
  options.outputMode = BASProcessOutput::kDiscard;
  const BASProcessResult discarded = BASProcess::Run(Helper({"flood"}), options);
  EXPECT_TRUE(discarded.timedOut);
  options.outputMode = BASProcessOutput::kMerged;
  const BASProcessResult kept = BASProcess::Run(Helper({"flood"}), options);
  EXPECT_TRUE(kept.timedOut);
  EXPECT_EQ(kept.termSignal, SIGKILL);
  EXPECT_FALSE(kept.output.empty());
  EXPECT_EQ(kept.output.find_first_not_of('y'), std::string::npos);
}

TEST(ProcessRun, ShouldStopEndsTheProgram) {
  std::atomic<int> asked{0};
  BASProcessOptions options;
  options.shouldStop = [&asked] { return ++asked >= 3; };
  const BASProcessResult result = BASProcess::Run(Helper({"sleep", "60000"}), options);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.termSignal, SIGKILL);
  EXPECT_EQ(asked.load(), 3);
  EXPECT_TRUE(result.output.empty());
}

TEST(ProcessRun, ProgramFinishingWithinTheLimitIsNotTimedOut) {
  BASProcessOptions options;
  options.timeoutMs = 60000;
  options.shouldStop = [] { return false; };
  const BASProcessResult result = BASProcess::Run(Helper({"sleep", "120"}), options);
  EXPECT_TRUE(result.Succeeded()) << result.error;
  EXPECT_FALSE(result.timedOut);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.output, "woke\n");
}

TEST(ProcessRun, EnvironmentIsInheritedAndExtended) {
  ASSERT_EQ(setenv("MARROW_TEST_INHERITED", "from parent", 1), 0);
  ASSERT_EQ(setenv("MARROW_TEST_REPLACED", "old", 1), 0);
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"MARROW_TEST_INHERITED", "from parent"},
      {"MARROW_TEST_REPLACED", "new value"},
      {"MARROW_TEST_ADDED", "a=b c"},
      {"MARROW_TEST_ABSENT", "<unset>"},
  };
  BASProcessOptions options;
  options.extraEnvironment = {"MARROW_TEST_REPLACED=new value", "MARROW_TEST_ADDED=a=b c"};
  for (const Case& c : cases) {
    const BASProcessResult result = BASProcess::Run(Helper({"env", c.name}), options);
    ASSERT_TRUE(result.Succeeded()) << result.error;
    EXPECT_EQ(result.output, c.expected) << c.name;
  }
  unsetenv("MARROW_TEST_INHERITED");
  unsetenv("MARROW_TEST_REPLACED");
}

TEST(ProcessRun, StandardInputIsFedWhileOutputIsRead) {
  std::string input(5 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<char>(i * 13 % 251);
  BASProcessOptions options;
  options.standardInput = input;
  const BASProcessResult result = BASProcess::Run(Helper({"cat"}), options);
  ASSERT_TRUE(result.Succeeded()) << result.error;
  EXPECT_TRUE(result.output == input) << "output size " << result.output.size();

  const BASProcessResult empty = BASProcess::Run(Helper({"cat"}));
  ASSERT_TRUE(empty.Succeeded()) << empty.error;
  EXPECT_EQ(empty.output, "");
}

TEST(ProcessRun, ProgramThatDoesNotReadItsInputDoesNotHurtTheCaller) {
  BASProcessOptions options;
  options.standardInput = std::string(4 * 1024 * 1024, 'x');
  const BASProcessResult result = BASProcess::Run(Helper({"ignore-stdin"}), options);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.exitCode, 0);
  // Still alive: the broken pipe did not end the test process. SIGPIPE is not left pending.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ProcessRun, ArgumentsReachTheProgramVerbatim) {
  const std::vector<std::string> args = {"two words", "", "$HOME", "*", "'\"`;|&", "a\\b"};
  std::vector<std::string> argv = Helper({"args"});
  argv.insert(argv.end(), args.begin(), args.end());
  const BASProcessResult result = BASProcess::Run(argv);
  ASSERT_TRUE(result.Succeeded()) << result.error;
  std::string expected;
  for (const std::string& a : args)
    expected += a + "\n";
  EXPECT_EQ(result.output, expected);
}

TEST(ProcessRun, WorkingDirectory) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("marrow-cwd-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  BASProcessOptions options;
  options.workingDirectory = folder.string();
  const BASProcessResult result = BASProcess::Run(Helper({"pwd"}), options);
  ASSERT_TRUE(result.Succeeded()) << result.error;
  EXPECT_EQ(result.output, std::filesystem::canonical(folder).string());
  std::filesystem::remove_all(folder);

  options.workingDirectory = "/nonexistent/marrow/folder";
  const BASProcessResult missing = BASProcess::Run(Helper({"pwd"}), options);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

TEST(ProcessRun, ChildGetsNoInheritedDescriptors) {
  // A descriptor opened without close-on-exec, as careless code elsewhere might.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const BASProcessResult result = BASProcess::Run(Helper({"fds"}));
  close(leaky);
  ASSERT_TRUE(result.Succeeded()) << result.error;
  EXPECT_EQ(result.output, "");
}

TEST(ProcessRun, GrandchildHoldingTheOutputOpenDoesNotBlock) {
  BASProcessOptions options;
  options.timeoutMs = 30000;
  const BASProcessResult result = BASProcess::Run(Helper({"orphan"}), options);
  ASSERT_TRUE(result.Succeeded()) << result.error;
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.output, "done\n");
}

TEST(ProcessRun, ConcurrentRunsFromEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRunsPerThread; ++r) {
        BASProcessOptions options;
        options.standardInput = std::string(200000 + t * 1000 + r, static_cast<char>('a' + t));
        const BASProcessResult cat = BASProcess::Run(Helper({"cat"}), options);
        if (!cat.Succeeded() || cat.output != options.standardInput)
          ++failures;
        const BASProcessResult exit = BASProcess::Run(Helper({"exit", std::to_string(t * 10 + r)}));
        if (exit.exitCode != t * 10 + r)
          ++failures;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ProcessStart, StartsDetachedWithoutLeavingAChild) {
  std::string error;
  EXPECT_TRUE(BASProcess::Start({kHelper, "exit", "0"}, &error)) << error;
  // The program is not our child: nothing is left for us to reap, now or later.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  EXPECT_FALSE(BASProcess::Start({"marrow-no-such-program"}, &error));
  EXPECT_NE(error.find("marrow-no-such-program"), std::string::npos);
  EXPECT_FALSE(BASProcess::Start({}, &error));
}

TEST(ProcessFindProgram, SearchesPath) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("marrow-path-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path tool = folder / "marrow-tool";
  const std::filesystem::path plain = folder / "marrow-plain";
  std::ofstream(tool) << "#!/bin/sh\n";
  std::ofstream(plain) << "data\n";
  chmod(tool.c_str(), 0755);
  chmod(plain.c_str(), 0644);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", ("/nonexistent:" + folder.string() + ":" + saved).c_str(), 1);

  EXPECT_EQ(BASProcess::FindProgram("marrow-tool"), tool.string());
  EXPECT_EQ(BASProcess::FindProgram("marrow-plain"), "");
  EXPECT_EQ(BASProcess::FindProgram("marrow-no-such-program"), "");
  EXPECT_EQ(BASProcess::FindProgram(""), "");
  EXPECT_EQ(BASProcess::FindProgram(tool.string()), tool.string());
  const std::string sh = BASProcess::FindProgram("sh");
  EXPECT_FALSE(sh.empty());
  EXPECT_EQ(sh.front(), '/');

  setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
