// ostrevan-cli as a process: the real program against the real product tree of this build (or a
// small product tree that borrows its backend module), with real backup folders and real
// message databases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace cli_test;  // NOLINT(build/namespaces): the fixture's helpers

TEST_F(CliTest, BadArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;  // expected in standard error
  };
  const Case cases[] = {
      {{}, "Usage: ostrevan-cli"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"send"}, "needs a COMMAND and its PARAMS-JSON"},
      {{"send", "LIBMODULE_WHATSAPP_DO_QUERY_BACKUP_LIST"}, "needs a COMMAND"},
      {{"send", "A", "{}", "extra"}, "too many arguments"},
      {{"send", "A", "{}", "--task"}, "unknown option --task"},
      {{"probe"}, "needs --device"},
      {{"probe", "--device"}, "option --device needs a value"},
      {{"backup", "--device", "S", "--dir", "d"}, "needs the backup key"},
      {{"backup", "--device", "S", "--dir", "d", "--key", kKey, "--key-file", "k"},
       "needs one key: either --key KEY, --key-file FILE or --key-from-screen"},
      {{"backup", "--device", "S", "--dir", "d", "--key-file", "k", "--key-from-screen"},
       "needs one key"},
      {{"backup", "--device", "S", "--dir", "d", "--key-from-screen=yes"},
       "option --key-from-screen takes no value"},
      {{"backup", "--device", "S", "--dir", "d", "--key", "12345"}, "64 hexadecimal digits"},
      {{"backup", "--device", "S", "--dir", "d", "--key-file", "no-such-file"},
       "cannot read the key file"},
      {{"scan"}, "needs --dir"},
      {{"scan", "--dir", "d", "--db="}, "--db needs a database file"},
      {{"list", "--top", "d", "--json=yes"}, "option --json takes no value"},
      {{"list", "--top", "d", "stray"}, "unexpected argument 'stray'"},
      {{"show"}, "needs --dir"},
      {{"key-capture"}, "needs --device SERIAL"},
      {{"key-capture", "--device", "S"}, "needs --out DIR"},
      {{"key-capture", "--device", "S", "--out", "d", "x"}, "unexpected argument 'x'"},
      {{"key-capture", "--device", "S", "--out"}, "option --out needs a value"},
      {{"key-ocr"}, "needs --image FILE"},
      {{"key-ocr", "--image", "no-such.png"}, "no picture at "},
      {{"key-ocr", "--image", "."}, "no picture at "},
      {{"key-ocr", "--image", "p.png", "--device", "S"}, "unknown option --device"},
      {{"export"}, "needs --dir DIR"},
      {{"export", "--dir", "d", "--format", "pdf"}, "--format must be html or json"},
      {{"export", "--dir", "d", "--out="}, "--out needs a path"},
      {{"export", "--dir", "d", "--json"}, "unknown option --json"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) {
      joined += arg + " ";
    }
    SCOPED_TRACE(joined);
    const CliRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CliTest, HelpOnEveryLevel) {
  for (const char* command : {"", "send", "probe", "key-capture", "key-ocr", "backup", "scan",
                              "export", "list", "show"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    if (command[0] != '\0') {
      args.push_back(command);
    }
    args.push_back("--help");
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind(std::string("Usage: ostrevan-cli ") + command, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CliTest, RejectsAKeyWithoutRepeatingIt) {
  const std::string almost = std::string(kKey).substr(0, 63) + "g";
  const CliRun run = Run({"backup", "--device", "S", "--dir", "d", "--key", almost});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err.find(almost.substr(0, 16)), std::string::npos) << run.err;
}

TEST_F(CliTest, SendPrintsTheBackendsAnswerForUnparsableParameters) {
  struct Case {
    const char* command;
    int errorCode;  // -1: a single-envelope command, which has none
  };
  const Case cases[] = {
      {"LIBMODULE_WHATSAPP_IS_WHATSAPP_INSTALLED", 1},
      {"LIBMODULE_WHATSAPP_DO_SCAN_END_TO_END_ENCRYPT_BACKUP", 1},
      {"LIBMODULE_WHATSAPP_DO_QUERY_BACKUP_LIST", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CliRun run = Run({"send", c.command, "{not json"});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const Json answer(lines[0]);
    ASSERT_TRUE(answer.Valid()) << lines[0];
    EXPECT_EQ(answer.Int("status"), 6);
    EXPECT_EQ(answer.Int("error_code"), c.errorCode);
    EXPECT_EQ(answer.Text("sub_command_type"), c.command);
  }
}

TEST_F(CliTest, SendWithoutATaskGetsErrorCode2) {
  const CliRun run = Run(
      {"send", "LIBMODULE_WHATSAPP_IS_WHATSAPP_INSTALLED", "{\"deviceId\":\"S\"}", "--no-task"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "{\"stage\":0,\"status\":6,\"sub_command_type\":"
            "\"LIBMODULE_WHATSAPP_IS_WHATSAPP_INSTALLED\",\"error_code\":2}\n");
}

TEST_F(CliTest, SendSaysSoWhenNothingAnswers) {
  const CliRun run = Run({"send", "LIBMODULE_WHATSAPP_NO_SUCH_COMMAND", "{}"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no answer to LIBMODULE_WHATSAPP_NO_SUCH_COMMAND"), std::string::npos)
      << run.err;
}

TEST_F(CliTest, AProductTreeWithoutManifestIsAClearError) {
  fs::create_directories(root_ / "empty");
  const CliRun run = Run({"--product-root", "empty", "list", "--top", "."});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no readable application manifest at " +
                         (root_ / "empty" / "ApplicationManifest.json").string()),
            std::string::npos)
      << run.err;
}

TEST_F(CliTest, AMissingSettingsFileIsReportedAndIgnored) {
  const CliRun run = Run({"--settings", "nowhere.json", "send",
                          "LIBMODULE_WHATSAPP_IS_WHATSAPP_INSTALLED", "{", "--no-task"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot load the settings file " + (root_ / "nowhere.json").string()),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Lines(run.out).size(), 1u);
}

class CatalogueTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    WriteText(root_ / "backups" / "anna" / "Device.json",
              std::string("{\"productModel\": \"Pixel 7\", \"productBrand\": \"google\", "
                          "\"systemVersion\": \"14\", \"systemSdkVersion\": \"34\", "
                          "\"whatsAppVersion\": \"2.24.1.6\", \"displayName\": \"Anna's phone\", "
                          "\"createDate\": \"2024-05-01 10:00:00\", \"deviceId\": \"R58M\", "
                          "\"key\": \"") +
                  kKey + "\"}");
    WriteText(root_ / "backups" / "anna" / "R58M" / "Databases" / "msgstore.db", "0123456789");
    WriteText(root_ / "backups" / "ben" / "Device.json", "{\"deviceId\": \"emulator-5554\"}");
    WriteText(root_ / "backups" / "broken" / "Device.json", "{\"deviceId\": ");
    fs::create_directories(root_ / "backups" / "empty");
    WriteText(root_ / "backups" / "Device.json", "{\"deviceId\": \"a file, not a folder\"}");
  }
};

TEST_F(CatalogueTest, ListShowsEveryBackupWithAbsoluteFoldersAndNoKey) {
  const CliRun run = Run({"list", "--top", "backups"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string anna = (root_ / "backups" / "anna").string() + "/";
  const std::string ben = (root_ / "backups" / "ben").string() + "/";
  EXPECT_NE(run.out.find(anna + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(ben + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Anna's phone (google)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("emulator-5554"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("broken"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kKey), std::string::npos);
}

TEST_F(CatalogueTest, ListJsonIsTheBackendsLineWithTheKeyHidden) {
  const CliRun run = Run({"list", "--top", "backups/", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  const Json answer(lines[0]);
  ASSERT_TRUE(answer.Valid());
  EXPECT_EQ(answer.Int("status"), 1);
  ASSERT_TRUE(answer.Result().IsArray());
  ASSERT_EQ(answer.Result().Size(), 2u);
  for (const auto& backup : answer.Result().GetArray()) {
    const std::string dir = backup["backupDir"].GetString();
    if (dir == (root_ / "backups" / "anna").string() + "/") {
      EXPECT_STREQ(backup["key"].GetString(), "(hidden)");
      // Device.json and the database below the folder.
      EXPECT_EQ(backup["backupSize"].GetUint64(),
                fs::file_size(root_ / "backups" / "anna" / "Device.json") + 10);
    }
  }
  EXPECT_EQ(run.out.find(kKey), std::string::npos);

  // The script interface passes the same answer on untouched.
  const CliRun raw = Run({"send", "LIBMODULE_WHATSAPP_DO_QUERY_BACKUP_LIST",
                          "{\"backupTopDir\":\"" + (root_ / "backups").string() + "/\"}"});
  EXPECT_EQ(raw.exitCode, 0);
  EXPECT_NE(raw.out.find(kKey), std::string::npos);
}

TEST_F(CatalogueTest, ShowDescribesOneBackupAndReportsAFolderWithoutOne) {
  const CliRun run = Run({"show", "--dir", "backups/anna"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("deviceId:         R58M\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("key:              (hidden)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("backupDir:        " + (root_ / "backups" / "anna").string() + "/\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find(kKey), std::string::npos);

  for (const char* folder : {"backups/broken", "backups/empty", "backups/missing"}) {
    SCOPED_TRACE(folder);
    const CliRun none = Run({"show", "--dir", folder, "--json"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no backup in"), std::string::npos) << none.err;
    const auto lines = Lines(none.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json(lines[0]).Int("status"), 6);
  }
}

TEST_F(CatalogueTest, ListOfAFolderWithoutBackups) {
  const CliRun run = Run({"list", "--top", "backups/empty"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no backups found in " + (root_ / "backups" / "empty").string() + "/"),
            std::string::npos)
      << run.err;
}

// The scan stream: every line JSON, the final envelope, then the status reply. Returns the
// counts the stream announces and what its chats hold.
struct ScanStream {
  int64_t mediaCount = -1;
  int64_t chatCount = -1;
  int64_t chatsSent = 0;
  int64_t messageCountSum = 0;
  int64_t messagesSent = 0;
};

ScanStream CheckScanStream(const std::string& out) {
  ScanStream stream;
  const auto lines = Lines(out);
  EXPECT_GE(lines.size(), 2u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json line(lines[i]);
    EXPECT_TRUE(line.Valid()) << "line " << i;
    if (!line.Valid()) {
      return stream;
    }
    EXPECT_EQ(line.Text("sub_command_type"),
              "LIBMODULE_WHATSAPP_DO_SCAN_END_TO_END_ENCRYPT_BACKUP");
    if (i + 2 < lines.size()) {
      EXPECT_EQ(line.Int("status"), 2) << "line " << i;
    }
    const int stage = line.Int("stage");
    const int type = line.Int("type");
    if (type == 1 && stage == 1) {
      stream.mediaCount = line.Result()["count"].GetInt64();
    } else if (type == 0 && line.Int("stage_total") == 4 && stage == 1) {
      stream.chatCount = line.Result()["count"].GetInt64();
    } else if (type == 0 && stage == 2) {
      ++stream.chatsSent;
      stream.messageCountSum += line.Result()["message_count"].GetInt64();
    } else if (type == 0 && stage == 3) {
      stream.messagesSent += line.Result().Size();
    }
  }
  if (lines.size() >= 2) {
    const Json final(lines[lines.size() - 2]);
    EXPECT_EQ(final.Int("stage"), 0);
    EXPECT_EQ(final.Int("status"), 1);
    const Json reply(lines.back());
    EXPECT_EQ(reply.Int("status"), 1);
    EXPECT_EQ(reply.Int("error_code"), 0);
  }
  return stream;
}

TEST_F(CliTest, ScanOfASmallDatabase) {
  WriteSmallDatabase(root_ / "db" / "msgstore.db");
  const CliRun json = Run({"scan", "--dir", "backup", "--db", "db/msgstore.db", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const ScanStream stream = CheckScanStream(json.out);
  EXPECT_EQ(stream.mediaCount, 1);
  EXPECT_EQ(stream.chatCount, 2);
  EXPECT_EQ(stream.chatsSent, 2);
  EXPECT_EQ(stream.messageCountSum, 5);
  EXPECT_EQ(stream.messagesSent, 5);

  const CliRun text = Run({"scan", "--dir", "backup", "--db", "db/msgstore.db"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "Media items: 1\nChats:       2\nMessages:    5\n");
}

TEST_F(CliTest, ScanFindsTheDatabaseThroughTheBackupDescription) {
  WriteSmallDatabase(root_ / "backup" / "R58M" / "Databases" / "msgstore.db");
  WriteText(root_ / "backup" / "Device.json", "{\"deviceId\": \"R58M\"}");
  const CliRun run = Run({"scan", "--dir", "backup"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Media items: 1\nChats:       2\nMessages:    5\n");

  // Without a description the backend cannot find the database: error_code 1, said clearly.
  const CliRun none = Run({"scan", "--dir", "elsewhere"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("Device.json"), std::string::npos) << none.err;
  // A database that does not open gives only the final envelope.
  const CliRun closed = Run({"scan", "--dir", "backup", "--db", "backup/none.db"});
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_NE(closed.err.find("could not be opened"), std::string::npos) << closed.err;
}

TEST_F(CliTest, ScanOfAHundredThousandMessages) {
  fixture::FixtureOptions options;
  options.chats = 60;
  options.totalMessages = 100000;
  const fixture::GenerateSummary summary = fixture::WriteFixture(root_ / "big.db", options);
  const CliRun run = Run({"scan", "--dir", ".", "--db", "big.db", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const ScanStream stream = CheckScanStream(run.out);
  EXPECT_EQ(stream.mediaCount, summary.mediaRows);
  EXPECT_EQ(stream.chatCount, summary.chats);
  EXPECT_EQ(stream.messagesSent, stream.messageCountSum);
  // Only system messages (type 7) are left out.
  EXPECT_GT(stream.messagesSent, summary.messages * 9 / 10);
  EXPECT_LE(stream.messagesSent, summary.messages);
}

TEST_F(CliTest, ProbeWithoutAPhoneModule) {
  const fs::path product = ProductWithoutBridge();
  const CliRun json =
      Run({"--product-root", product.string(), "probe", "--device", "R58M", "--json"});
  EXPECT_EQ(json.exitCode, 1);
  const auto lines = Lines(json.out);
  const char* const commands[] = {"LIBMODULE_WHATSAPP_IS_WHATSAPP_INSTALLED",
                                  "LIBMODULE_WHATSAPP_IS_SUPPORT_END_TO_END_ENCRYPT_BACKUP",
                                  "LIBMODULE_WHATSAPP_IS_HAVE_END_TO_END_ENCRYPT_BACKUP"};
  ASSERT_EQ(lines.size(), 3u) << json.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json answer(lines[i]);
    EXPECT_EQ(answer.Int("status"), 6);
    EXPECT_EQ(answer.Int("error_code"), 1);
    EXPECT_EQ(answer.Text("sub_command_type"), commands[i]);
  }

  const CliRun text = Run({"probe", "--device", "R58M", "--product-root", product.string()});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.out.find("WhatsApp installed:            unknown (the phone did not answer)"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.err.find("the Android bridge module (AndroidBridge) is not installed"),
            std::string::npos)
      << text.err;
}

TEST_F(CliTest, BackupNeverShowsTheKey) {
  const fs::path product = ProductWithoutBridge();
  // The readable text for each failure code of the backup command.
  const std::map<int, std::string> failureTexts = {
      {1, "the backup failed"},
      {5, "could not be pulled from the phone"},
      {6, "the key may be wrong"},
      {7, "could not be read"},
  };
  struct Case {
    const char* name;
    std::vector<std::string> keyArgs;
    std::string input;
  };
  const Case cases[] = {
      {"key argument", {"--key", kKey}, ""},
      {"key on standard input", {"--key-file", "-"}, std::string(kKey) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--product-root", product.string(), "backup", "--device",
                                     "R58M",           "--dir",          "backup"};
    args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());

    // Without a phone the backup cannot succeed; the script view gives the failure code.
    std::vector<std::string> withJson = args;
    withJson.push_back("--json");
    const CliRun json = Run(withJson, c.input);
    EXPECT_EQ(json.exitCode, 1);
    const auto lines = Lines(json.out);
    ASSERT_FALSE(lines.empty());
    const Json reply(lines.back());
    EXPECT_EQ(reply.Int("status"), 6);
    const auto text = failureTexts.find(reply.Int("error_code"));
    ASSERT_NE(text, failureTexts.end()) << lines.back();
    EXPECT_EQ(json.out.find(kKey), std::string::npos);
    EXPECT_EQ(json.err.find(kKey), std::string::npos);

    for (const bool verbose : {false, true}) {
      std::vector<std::string> readable = args;
      if (verbose) {
        readable.push_back("--verbose");
      }
      const CliRun run = Run(readable, c.input);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find(text->second), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find(kKey), std::string::npos);
      EXPECT_EQ(run.err.find(kKey), std::string::npos);
    }
  }
  EXPECT_EQ(LogText().find(kKey), std::string::npos);
}

}  // namespace
