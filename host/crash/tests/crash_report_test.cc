// The host's side of crash reporting, without a crash: the reporter's arguments and the
// attachment.
#include "crash/crash_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrevan::crash {
namespace {

namespace fs = std::filesystem;

TEST(CrashReportTest, ArgumentsRoundTrip) {
  const ReporterArguments sent{.dumpPath = "/tmp/Tarvolin/20261214/20261214101010.dmp",
                               .logFolder = "/tmp/Tarvolin/20261214",
                               .pid = 31337,
                               .language = 4,
                               .scale = 1.5f};
  for (const bool quiet : {false, true}) {
    std::vector<std::string> list = ToArgumentList(sent);
    if (quiet) {
      list.emplace_back("--quiet");
    }
    const auto read = ParseArgumentList(list);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->dumpPath, sent.dumpPath);
    EXPECT_EQ(read->logFolder, sent.logFolder);
    EXPECT_EQ(read->pid, sent.pid);
    EXPECT_EQ(read->language, sent.language);
    EXPECT_EQ(read->scale, sent.scale);
    EXPECT_EQ(read->quiet, quiet);
  }
}

TEST(CrashReportTest, UnreadableArgumentsAreRefused) {
  const std::vector<std::string> good = ToArgumentList(
      {.dumpPath = "/d.dmp", .logFolder = "/l", .pid = 1, .language = 3, .scale = 1.0f});
  struct Case {
    const char* name;
    std::vector<std::string> list;
  };
  auto with = [&good](size_t index, const std::string& value) {
    std::vector<std::string> list = good;
    list[index] = value;
    return list;
  };
  std::vector<std::string> repeated = good;
  repeated.insert(repeated.end(), {"--pid", "2"});
  std::vector<std::string> quietNotLast = good;
  quietNotLast.insert(quietNotLast.begin(), "--quiet");
  const Case cases[] = {
      {"empty", {}},
      {"missing option", std::vector<std::string>(good.begin(), good.end() - 2)},
      {"unknown option", with(0, "--dumb")},
      {"repeated option", repeated},
      {"quiet first", quietNotLast},
      {"pid not a number", with(5, "12x")},
      {"scale zero", with(9, "0")},
      {"scale not finite", with(9, "inf")},
      {"empty dump path", with(1, "")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseArgumentList(c.list).has_value()) << c.name;
  }
}

TEST(CrashReportTest, CrashJsonHoldsTheSystemInformationInOrder) {
  const fs::path folder = fs::temp_directory_path() / ("crash-json-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string path = WriteCrashJson(folder.string() + "/");
  ASSERT_EQ(path, (folder / "Crash.json").string());
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("{\"Product\":\"Tarvolin Ostrevan\",\"Version\":\"2.0.26\",\"System\":", 0),
            0u)
      << text;
  const size_t free = text.find("\"FreeMemSize\":");
  EXPECT_NE(free, std::string::npos);
  EXPECT_LT(free, text.find("\"TotalMemSize\":"));
  fs::remove_all(folder);
  // A folder that does not exist: nothing written, no path.
  EXPECT_EQ(WriteCrashJson((folder / "missing").string() + "/"), "");
}

}  // namespace
}  // namespace ostrevan::crash
