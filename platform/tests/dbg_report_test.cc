// The crash filter, in child processes that really crash (gtest death tests).
#include "marrow/dbg_report.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "marrow/task.h"
#include "marrow/utility_string.h"

namespace {

namespace fs = std::filesystem;

// Sanitizers own the fatal signals themselves (and report the deliberate faults below). GCC
// names them with __SANITIZE_*__ macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

void NoCoreFiles() {
  struct rlimit limit = {0, 0};
  setrlimit(RLIMIT_CORE, &limit);
}

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0)
    return frame[0];
  return Recurse(depth + 1) + frame[0];
}

void CrashWith(const std::string& how) {
  if (how == "null-write") {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (how == "abort") {
    std::abort();
  } else if (how == "trap") {
    __builtin_trap();
  } else if (how == "stack-overflow") {
    Recurse(0);
  } else if (how == "task-stack-overflow") {
    DhTaskPool::Get()->Activate(1);
    DhTaskPool::Get()->Submit([] { Recurse(0); });
    for (;;)
      pause();
  } else {
    raise(std::atoi(how.c_str()));
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CrashFilterDeathTest, WritesADumpAndEndsWithTheSignal) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer handles fatal signals itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* how;
    int signal;
  };
  const Case cases[] = {
      {"null-write", SIGSEGV},
      {"abort", SIGABRT},
      {"trap", SIGILL},
      {"8", SIGFPE},
      {"7", SIGBUS},
      {"stack-overflow", SIGSEGV},
      {"task-stack-overflow", SIGSEGV},
  };
  // The death-test child runs this body again in a new process: it must find the parent's
  // folder, so the folder is handed down through the environment.
  const char* inherited = std::getenv("MARROW_CRASH_TEST_DIR");
  const fs::path folder = inherited != nullptr ? fs::path(inherited)
                                               : fs::temp_directory_path() /
                                                     ("marrow-crash-" + std::to_string(getpid()));
  fs::create_directories(folder);
  setenv("MARROW_CRASH_TEST_DIR", folder.c_str(), 1);
  for (const Case& c : cases) {
    const fs::path dump = folder / (std::string(c.how) + ".dmp");
    const std::wstring wide_dump = BASUtilityString::ToWide(dump.string());
    EXPECT_EXIT(
        {
          NoCoreFiles();
          BASDbgReport::RegisterCrashFilter(wide_dump.c_str(), nullptr, nullptr);
          CrashWith(c.how);
        },
        ::testing::KilledBySignal(c.signal), "")
        << c.how;
    const std::string text = ReadFile(dump);
    EXPECT_EQ(text.rfind("signal " + std::to_string(c.signal) + "\n", 0), 0u) << c.how << text;
    EXPECT_NE(text.find("backtrace:\n"), std::string::npos) << c.how;
    EXPECT_NE(text.find("libmarrow.so"), std::string::npos) << c.how << text;
  }
  fs::remove_all(folder);
  unsetenv("MARROW_CRASH_TEST_DIR");
}

// After the dump the filter starts the reporter with the prepared arguments, and with "--quiet"
// once shutdown has begun; the crashed process still ends by its signal.
TEST(CrashFilterDeathTest, StartsTheReporter) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer handles fatal signals itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* inherited = std::getenv("MARROW_REPORTER_TEST_DIR");
  const fs::path folder =
      inherited != nullptr
          ? fs::path(inherited)
          : fs::temp_directory_path() / ("marrow-start-reporter-" + std::to_string(getpid()));
  fs::create_directories(folder);
  setenv("MARROW_REPORTER_TEST_DIR", folder.c_str(), 1);
  for (const bool shuttingDown : {false, true}) {
    const fs::path record = folder / (shuttingDown ? "quiet.txt" : "normal.txt");
    const fs::path dump = folder / "crash.dmp";
    const std::wstring wideDump = BASUtilityString::ToWide(dump.string());
    // The shell stands in for the reporter: it writes its arguments, one per line, then moves
    // the file into place so that the test never reads it half-written.
    const std::string script = "printf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0\"";
    EXPECT_EXIT(
        {
          NoCoreFiles();
          BASDbgReport::RegisterCrashFilter(wideDump.c_str(), nullptr, nullptr);
          if (!BASDbgReport::SetReporter(
                  "/bin/sh", {"-c", script, record.string(), dump.string(), "with space"})) {
            std::_Exit(3);
          }
          if (shuttingDown) {
            BASDbgReport::NoteShutdownBegun();
          }
          CrashWith("null-write");
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // The reporter runs on after the crashed process; wait for its record, bounded.
    for (int wait = 0; wait < 1000 && !fs::exists(record); ++wait) {
      usleep(10 * 1000);
    }
    EXPECT_EQ(ReadFile(record),
              dump.string() + "\nwith space\n" + (shuttingDown ? "--quiet\n" : ""))
        << "shutting down " << shuttingDown;
  }
  fs::remove_all(folder);
  unsetenv("MARROW_REPORTER_TEST_DIR");
}

TEST(CrashFilterTest, SetReporterRefusesWhatItCannotStart) {
  EXPECT_FALSE(BASDbgReport::SetReporter("", {}));
  EXPECT_FALSE(BASDbgReport::SetReporter("sh", {}));  // not absolute
  EXPECT_FALSE(BASDbgReport::SetReporter("/nonexistent/reporter", {}));
  EXPECT_FALSE(BASDbgReport::SetReporter("/bin/sh", {std::string(20000, 'x')}));
}

TEST(CrashFilterDeathTest, UnusablePathInstallsNothing) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer handles fatal signals itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        NoCoreFiles();
        BASDbgReport::RegisterCrashFilter(nullptr, nullptr, nullptr);
        BASDbgReport::RegisterCrashFilter(L"", nullptr, nullptr);
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
