// scan and export on backups whose message database has a layout the backend's chat export reads
// only in part (as older phones wrote them), or that holds no database at all: the counts and
// the report come with one warning for each thing they leave out, and the exit status stays what
// it is for a database that reads in full.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace cli_test;  // NOLINT(build/namespaces): the fixture's helpers

constexpr char kDevice[] = "R58M";
constexpr char kWarning[] = "ostrevan-cli: warning: ";

// The warnings in a run's standard error, without their prefix, in order.
std::vector<std::string> Warnings(const std::string& err) {
  std::vector<std::string> warnings;
  for (const std::string& line : Lines(err)) {
    if (line.rfind(kWarning, 0) == 0) {
      warnings.push_back(line.substr(sizeof(kWarning) - 1));
    }
  }
  return warnings;
}

class LayoutTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    backup_ = root_ / "backup";
    WriteText(backup_ / "Device.json", std::string("{\"deviceId\": \"") + kDevice + "\"}");
  }
  fs::path Database() const { return backup_ / kDevice / "Databases" / "msgstore.db"; }

  fs::path backup_;
};

constexpr char kOlderMessagesTable[] =
    "this database was written by an older WhatsApp: messages are in the table `messages`, which "
    "this version does not read; no messages are listed";
constexpr char kNoMediaCaption[] =
    "the column `message_media.media_caption` is missing: no media items are listed";
constexpr char kNoDisplaySortId[] =
    "the column `chat.display_message_sort_id` is missing: no chats are listed, nor any of their "
    "messages";

struct LayoutCase {
  const char* name;
  fixture::Layout layout;
  std::vector<fixture::OmittedColumn> omitted;
  ChatCreation creation;
  const char* counts;  // what scan prints on standard output
  std::vector<std::string> warnings;
};
const LayoutCase kLayoutCases[] = {
    {.name = "current layout",
     .layout = fixture::Layout::kModern,
     .omitted = {},
     .creation = ChatCreation::kRecorded,
     .counts = "Media items: 1\nChats:       2\nMessages:    5\n",
     .warnings = {}},
    {.name = "messages in the older table",
     .layout = fixture::Layout::kMessagesTable,
     .omitted = {},
     .creation = ChatCreation::kRecorded,
     .counts = "Media items: 1\nChats:       2\nMessages:    0\n",
     .warnings = {kOlderMessagesTable}},
    {.name = "no media caption",
     .layout = fixture::Layout::kModern,
     .omitted = {fixture::OmittedColumn::kMediaCaption},
     .creation = ChatCreation::kRecorded,
     .counts = "Media items: 0\nChats:       2\nMessages:    5\n",
     .warnings = {kNoMediaCaption}},
    {.name = "no display sort id",
     .layout = fixture::Layout::kModern,
     .omitted = {fixture::OmittedColumn::kDisplayMessageSortId},
     .creation = ChatCreation::kRecorded,
     .counts = "Media items: 1\nChats:       0\nMessages:    0\n",
     .warnings = {kNoDisplaySortId}},
    {.name = "no chat with a creation time",
     .layout = fixture::Layout::kModern,
     .omitted = {},
     .creation = ChatCreation::kMissing,
     .counts = "Media items: 1\nChats:       0\nMessages:    0\n",
     .warnings = {"2 chats have no creation time and are not listed, nor are their messages"}},
    // All of it at once, as such a phone writes it. The chats are not counted for want of a
    // creation time: the chat query cannot run at all.
    {.name = "an older phone's database",
     .layout = fixture::Layout::kMessagesTable,
     .omitted = {fixture::OmittedColumn::kMediaCaption,
                 fixture::OmittedColumn::kDisplayMessageSortId},
     .creation = ChatCreation::kMissing,
     .counts = "Media items: 0\nChats:       0\nMessages:    0\n",
     .warnings = {kNoMediaCaption, kNoDisplaySortId, kOlderMessagesTable}},
};

TEST_F(LayoutTest, ScanAndExportSayWhatTheyLeaveOutOfADatabase) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backup_ / kDevice);
    fs::remove(backup_ / "report.json");
    WriteSmallDatabase(Database(), c.layout, c.omitted, c.creation);

    const CliRun scan = Run({"scan", "--dir", "backup"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.out, c.counts);
    EXPECT_EQ(Warnings(scan.err), c.warnings) << scan.err;

    // The answer stream stays JSON lines alone; the warnings go beside it.
    const CliRun json = Run({"scan", "--dir", "backup", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    for (const std::string& line : Lines(json.out)) {
      EXPECT_TRUE(Json(line).Valid()) << line;
    }
    EXPECT_EQ(Warnings(json.err), c.warnings) << json.err;

    const CliRun exported = Run({"export", "--dir", "backup", "--format", "json"});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_TRUE(fs::exists(backup_ / "report.json"));
    EXPECT_EQ(Warnings(exported.err), c.warnings) << exported.err;
  }
}

// Reading the database to look at its layout leaves it as it was.
TEST_F(LayoutTest, TheLookAtTheLayoutChangesNothing) {
  WriteSmallDatabase(Database(), fixture::Layout::kMessagesTable, {}, ChatCreation::kMissing);
  const std::string before = ReadText(Database());
  const CliRun scan = Run({"scan", "--dir", "backup"});
  EXPECT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_EQ(ReadText(Database()), before);
  // No journal or other file beside it either.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(Database().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(LayoutTest, AFileThatIsNoDatabaseIsAnErrorAndNoReport) {
  WriteText(Database(), std::string(4096, 'x'));
  const std::string problem = "(" + std::string(kDevice) +
                              "/Databases/msgstore.db) is not a database SQLite can read (file "
                              "is not a database)";

  const CliRun scan = Run({"scan", "--dir", "backup"});
  EXPECT_EQ(scan.exitCode, 1);
  EXPECT_EQ(scan.out, "");
  EXPECT_NE(scan.err.find(problem), std::string::npos) << scan.err;

  // Named with --db, it is named so in the message.
  const CliRun named = Run({"scan", "--dir", "backup", "--db", Database().string()});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_NE(named.err.find("the message database " + Database().string() +
                           " is not a database SQLite can read"),
            std::string::npos)
      << named.err;

  // The answer stream is still the backend's, with the problem said beside it.
  const CliRun json = Run({"scan", "--dir", "backup", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_FALSE(json.out.empty());
  EXPECT_NE(json.err.find(kWarning), std::string::npos) << json.err;
  EXPECT_NE(json.err.find(problem), std::string::npos) << json.err;

  for (const char* format : {"html", "json"}) {
    SCOPED_TRACE(format);
    const CliRun exported = Run({"export", "--dir", "backup", "--format", format});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_NE(exported.err.find(problem), std::string::npos) << exported.err;
  }
  EXPECT_FALSE(fs::exists(backup_ / "report"));
  EXPECT_FALSE(fs::exists(backup_ / "report.json"));
}

// The description names the folder the database is looked for in; one that points elsewhere
// is no usable description, and nothing outside the backup is read.
TEST_F(LayoutTest, ADeviceIdThatLeavesTheBackupIsRefused) {
  WriteSmallDatabase(root_ / "elsewhere" / "Databases" / "msgstore.db");
  for (const char* deviceId : {"../elsewhere", "..", ".", "", "a/b", "a\\\\b"}) {
    SCOPED_TRACE(deviceId);
    WriteText(backup_ / "Device.json", std::string("{\"deviceId\": \"") + deviceId + "\"}");
    for (const char* command : {"scan", "export"}) {
      const CliRun run = Run({command, "--dir", "backup"});
      EXPECT_EQ(run.exitCode, 1) << command;
      EXPECT_NE(run.err.find("no usable backup description"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
