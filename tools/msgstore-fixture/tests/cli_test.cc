// The msgstore-fixture program as a script or a person runs it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "db_reader.h"
#include "export_sql.h"
#include "msgstore_fixture/fixture.h"

namespace msgstore_fixture::testing {
namespace {

struct Result {
  int exitCode = -1;
  std::string out;  // stdout and stderr together
};

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char ch : text)
    out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

Result RunTool(const std::string& args) {
  const char* build = std::getenv("OSTREVAN_BUILD_DIR");
  EXPECT_NE(build, nullptr) << "OSTREVAN_BUILD_DIR is not set";
  const std::string tool = std::string(build ? build : ".") + "/tools/msgstore-fixture";
  Result result;
  FILE* pipe = popen((Quote(tool) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return result;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FixtureCli, WritesTheFileAndSummarisesItOnOneLine) {
  TempDir dir;
  const std::string out = (dir / "msgstore.db").string();
  const Result r = RunTool("--out " + Quote(out) +
                           " --seed 5 --chats 6 --messages-per-chat 10 --media-share 0.5");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(r.out.find("6 chats"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("60 messages"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("30 media rows"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("edge cases off"), std::string::npos) << r.out;

  // The program's file is the library's file for the same options.
  FixtureOptions o;
  o.seed = 5;
  o.chats = 6;
  o.messagesPerChat = 10;
  o.mediaShare = 0.5;
  WriteFixture(dir / "library.db", o);
  DbReader db(out);
  EXPECT_EQ(db.Dump(), DbReader(dir / "library.db").Dump());
  EXPECT_EQ(db.Query(kChatQuery).size(), 6u);
}

TEST(FixtureCli, KeepsAnExistingFileUnlessForced) {
  TempDir dir;
  const auto path = dir / "msgstore.db";
  { std::ofstream(path) << "precious"; }
  Result r = RunTool("--out " + Quote(path.string()) + " --chats 2");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll(path), "precious");

  r = RunTool("--out " + Quote(path.string()) + " --chats 2 --force");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(DbReader(path).Scalar("SELECT count(*) FROM chat"), 2);

  r = RunTool("--out " + Quote(dir.path().string()) + " --force");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

TEST(FixtureCli, RejectsBadCommandLines) {
  const char* cases[] = {
      "",
      "--chats 3",
      "--out x.db --chats",
      "--out x.db --chats -2",
      "--out x.db --chats 3x",
      "--out x.db --media-share 1.5",
      "--out x.db --messages 5 --messages-per-chat 2",
      "--out x.db --messages 5 --chats 0",
      "--out x.db --layout ancient",
      "--out x.db --force=yes",
      "--out x.db --what",
  };
  TempDir dir;
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const Result r = RunTool(std::string(args) + " ");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("usage:"), std::string::npos) << r.out;
  }
}

TEST(FixtureCli, LayoutsAndEdgeCases) {
  struct Case {
    const char* args;
    const char* presentTable;
    const char* absentTable;
  };
  const Case cases[] = {
      {"--legacy-layout", "messages", "message"},
      {"--layout=no-media", "message", "message_media"},
      {"--layout legacy", "chat_list", "jid"},
      {"", "message_media", "messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const auto path = dir / "m.db";
    const Result r =
        RunTool("--out " + Quote(path.string()) + " --chats 4 --messages 40 " + c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    DbReader db(path);
    EXPECT_TRUE(db.HasTable(c.presentTable));
    EXPECT_FALSE(db.HasTable(c.absentTable));
  }
  TempDir dir;
  const auto path = dir / "m.db";
  const Result r = RunTool("--out " + Quote(path.string()) + " --chats 4 --edge-cases");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("edge cases on"), std::string::npos) << r.out;
  DbReader db(path);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM chat WHERE hidden = 1"), 1);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM message_media WHERE mime_type = "
                      "'audio/ogg; codecs=opus' AND file_path NOT LIKE '%.%'"),
            1);
}

TEST(FixtureCli, PrintsTheSchema) {
  for (Layout layout : {Layout::kModern, Layout::kLegacy}) {
    const Result r = RunTool("--print-schema --layout " + std::string(LayoutName(layout)));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string expected;
    for (const std::string& sql : SchemaStatements(layout))
      expected += sql + ";\n";
    EXPECT_EQ(r.out, expected);
  }
}

}  // namespace
}  // namespace msgstore_fixture::testing
