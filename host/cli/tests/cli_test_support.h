// The fixture of ostrevan-cli's process tests: the real program against the real product tree
// of this build (or a small product tree that borrows its modules), run in a fixture folder of
// its own with its own temporary (and log) folder.
#ifndef OSTREVAN_CLI_TESTS_CLI_TEST_SUPPORT_H_
#define OSTREVAN_CLI_TESTS_CLI_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "marrow/process.h"
#include "msgstore_fixture/fixture.h"

namespace cli_test {

namespace fs = std::filesystem;
namespace fixture = msgstore_fixture;

inline constexpr char kKey[] = "5c3e1b9a0d4f7e2c8b6a1d0e9f3c7b2a4e8d1c6b0a9f5e3d7c2b8a1e4f6d0c9b";

inline fs::path BuildDir() {
  const char* dir = std::getenv("OSTREVAN_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

// The user's own level of the product's temporary folder ("Tarvolin-" + user id).
inline std::string TemporaryLevel() {
  return "Tarvolin-" + std::to_string(getuid());
}

inline fs::path CliProgram() {
  return BuildDir() / "product" / "bin" / "ostrevan-cli";
}

inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// One answer line, parsed.
struct Json {
  explicit Json(const std::string& line) { document.Parse(line.c_str()); }
  bool Valid() const { return !document.HasParseError() && document.IsObject(); }
  int Int(const char* name) const {
    const auto found = document.FindMember(name);
    return found != document.MemberEnd() && found->value.IsInt() ? found->value.GetInt() : -1;
  }
  std::string Text(const char* name) const {
    const auto found = document.FindMember(name);
    return found != document.MemberEnd() && found->value.IsString() ? found->value.GetString() : "";
  }
  const rapidjson::Value& Result() const { return document["result"]; }
  rapidjson::Document document;
};

// Whether the chats of a test database record when they were created (older phones left
// created_timestamp NULL on every chat).
enum class ChatCreation { kRecorded = 1, kMissing };

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BuildDir().empty()) << "OSTREVAN_BUILD_DIR is not set";
    ASSERT_TRUE(fs::exists(CliProgram())) << CliProgram();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = BuildDir() / "tests" / "fixtures" / "cli" /
            (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
  }

  // Runs the program in the fixture folder, with its own temporary (and so log) folder;
  // `environment` ("NAME=value") is added to its environment.
  CliRun Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& environment = {}) const {
    const BASProcessResult result = RunProcess({}, args, input, environment);
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.termSignal, 0);
    return CliRun{result.exitCode, result.output, result.errorOutput};
  }

  // Run's process, started through `wrapper` (a program and its arguments that then run the
  // command line, such as prlimit or fiu-run; empty for none), whatever way it ends; killed
  // after `timeoutMs`.
  BASProcessResult RunProcess(const std::vector<std::string>& wrapper,
                              const std::vector<std::string>& args, const std::string& input = "",
                              const std::vector<std::string>& environment = {},
                              int timeoutMs = 10 * 60 * 1000) const {
    std::vector<std::string> argv = wrapper;
    argv.push_back(CliProgram().string());
    argv.insert(argv.end(), args.begin(), args.end());
    BASProcessOptions options;
    options.outputMode = BASProcessOutput::kSeparate;
    options.workingDirectory = root_.string();
    options.extraEnvironment = {"TMPDIR=" + (root_ / "tmp").string() + "/",
                                "OSTREVAN_PRODUCT_ROOT="};
    options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(),
                                    environment.end());
    options.standardInput = input;
    options.timeoutMs = timeoutMs;  // a hang fails the test instead of blocking the run
    return BASProcess::Run(argv, options);
  }

  // A product tree of its own: the manifest of the real one, the real backend module, and no
  // Android bridge, whatever the build holds.
  fs::path ProductWithoutBridge() const {
    const fs::path product = root_ / "product";
    WriteText(product / "ApplicationManifest.json",
              "{\"manifest\": {\"windows::version\": 1, \"application\": {\"modules\": ["
              "{\"windows:name\": \"AndroidBridge\"}, {\"windows:name\": \"Fernhook\"}]}}}");
    fs::create_directories(product / "plugins");
    fs::create_directory_symlink(BuildDir() / "product" / "plugins" / "Fernhook",
                                 product / "plugins" / "Fernhook");
    return product;
  }

  // A product tree of its own with the real backend and Android bridge modules and, as its OCR
  // program, a stand-in that "recognises" the text last given to SetRecognisedText.
  fs::path ProductWithStandInOcr() const {
    const fs::path product = root_ / "product";
    WriteText(product / "ApplicationManifest.json",
              "{\"manifest\": {\"windows::version\": 1, \"application\": {\"modules\": ["
              "{\"windows:name\": \"AndroidBridge\"}, {\"windows:name\": \"Fernhook\"}]}}}");
    fs::create_directories(product / "plugins");
    for (const char* module : {"Fernhook", "AndroidBridge"}) {
      fs::create_directory_symlink(BuildDir() / "product" / "plugins" / module,
                                   product / "plugins" / module);
    }
    // Called as the real one is: PROGRAM IMAGE OUTBASE; writes OUTBASE.txt.
    const fs::path ocr = product / "bin" / "tesseract" / "tesseract";
    WriteText(ocr, "#!/bin/sh\ncat \"$(dirname \"$0\")/recognised.txt\" > \"$2.txt\"\n");
    fs::permissions(ocr, fs::perms::owner_all);
    SetRecognisedText(product, "");
    return product;
  }
  static void SetRecognisedText(const fs::path& product, const std::string& text) {
    WriteText(product / "bin" / "tesseract" / "recognised.txt", text);
  }

  // Every file of the fixture's log folder, concatenated.
  std::string LogText() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp")) {
      if (entry.is_regular_file()) {
        text += ReadText(entry.path());
      }
    }
    return text;
  }

  // A small database: two visible chats, five counted messages, one media item; in the given
  // layout, without the given columns, and with or without the chats' creation times.
  void WriteSmallDatabase(const fs::path& file, fixture::Layout layout = fixture::Layout::kModern,
                          const std::vector<fixture::OmittedColumn>& omitted = {},
                          ChatCreation creation = ChatCreation::kRecorded) const {
    fs::create_directories(file.parent_path());
    fixture::Builder builder(file, layout, omitted);
    const int64_t anna = builder.AddJid(fixture::JidRow::User("4915100000001"));
    const int64_t ben = builder.AddJid(fixture::JidRow::User("4915100000002"));
    fixture::ChatRow chat;
    chat.createdTimestamp = creation == ChatCreation::kRecorded
                                ? fixture::SqlValue(int64_t{1600000000000})
                                : fixture::SqlValue(fixture::kNull);
    chat.jidRowId = anna;
    const int64_t first = builder.AddChat(chat);
    chat.jidRowId = ben;
    const int64_t second = builder.AddChat(chat);
    int64_t time = 1600000001000;
    auto message = [&](int64_t chatId, int64_t type, const char* text) {
      fixture::MessageRow row;
      row.chatRowId = chatId;
      row.timestamp = time;
      row.receivedTimestamp = time;
      row.messageType = type;
      row.textData = text != nullptr ? fixture::SqlValue(std::string(text)) : fixture::kNull;
      time += 1000;
      return builder.AddMessage(row);
    };
    message(first, fixture::kMessageText, "hello");
    message(first, fixture::kMessageText, "with \"quotes\" and a\nline break");
    const int64_t image = message(first, fixture::kMessageImage, nullptr);
    fixture::MediaRow media;
    media.messageRowId = image;
    media.chatRowId = first;
    media.filePath = std::string("Media/WhatsApp Images/IMG-20200913-WA0001.jpg");
    media.fileLength = int64_t{1234};
    media.mimeType = std::string("image/jpeg");
    builder.AddMedia(media);
    message(second, fixture::kMessageText, "hi");
    message(second, fixture::kMessageSystem, nullptr);  // not exported
    message(second, fixture::kMessageText, "bye");
    builder.Finish();
  }

  fs::path root_;
};

// kKey as the key screen shows it: four lines of four groups of four digits.
inline std::string KeyScreenText(const std::string& key) {
  std::string text;
  for (size_t i = 0; i < key.size(); i += 4) {
    text += key.substr(i, 4);
    text += (i / 4) % 4 == 3 ? '\n' : ' ';
  }
  return text;
}

}  // namespace cli_test

#endif  // OSTREVAN_CLI_TESTS_CLI_TEST_SUPPORT_H_
