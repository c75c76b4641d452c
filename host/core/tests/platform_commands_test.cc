// The platform commands that need no window, the identity values and folders they hand out, and
// the host settings and option sets behind them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "host_fixture.h"
#include "marrow/user_defaults.h"
#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/platform_commands.h"
#include "ostrevan/plugin_loader.h"
#include "ostrevan/product_identity.h"

namespace ostrevan::testing {
namespace {

// The user's own brand level in the temporary folder.
std::string BrandLevel() {
  return "Tarvolin-" + std::to_string(getuid());
}

class PlatformCommandsTest : public HostServicesTest {
 protected:
  void SetUp() override {
    HostServicesTest::SetUp();
    RegisterPlatformCommands();
  }

  static std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
  }

  static unsigned Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

TEST_F(PlatformCommandsTest, IdentityTextsAreFreshCopiesForTheSender) {
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"LIBPLATFORM_COMMAND_GET_PRODUCT_ALIAS", "Tarvolin Ostrevan"},
      {"LIBPLATFORM_COMMAND_GET_PRODUCT_VERSION", "2.0.26"},
      {"LIBPLATFORM_COMMAND_GET_PRODUCT_BRAND", "Tarvolin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandMessage first = Send(c.command);
    const CommandMessage second = Send(c.command);
    ASSERT_NE(first.text, nullptr);
    ASSERT_NE(second.text, nullptr);
    EXPECT_STREQ(first.text, c.expected);
    // Each answer is the sender's own copy, released with free().
    EXPECT_NE(first.text, second.text);
    std::free(const_cast<char*>(first.text));
    std::free(const_cast<char*>(second.text));
  }
  EXPECT_EQ(ProductDisplayNameW(), L"Tarvolin Ostrevan");
  EXPECT_EQ(ProductBrandW(), L"Tarvolin");
  EXPECT_EQ(ProductVersionW(), L"2.0.26");
}

TEST_F(PlatformCommandsTest, BuildYearIsTheLastWordOfTheBuildDate) {
  EXPECT_EQ(BuildYearOf("Apr 19 2023"), L"2023");
  EXPECT_EQ(BuildYearOf("Jan  1 2031"), L"2031");
  EXPECT_EQ(BuildYearW(), BuildYearOf(__DATE__));
}

TEST_F(PlatformCommandsTest, CompleteVersionAndTheSixAcceptedCommands) {
  EXPECT_EQ(Send("LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION").result, 1);
  for (const char* name :
       {"LIBCOMM_COMMAND_CHECK_FOR_UPDATE", "LIBCOMM_COMMAND_DOWNLOAD_UPDATE",
        "LIBCOMM_COMMAND_DOWNLOAD_UPDATE_CANCEL", "LIBCOMM_COMMAND_EXIT_SERVER",
        "LIBCOMM_COMMAND_START_SERVICE_FAIL", "LIBPLATFORM_COMMAND_GET_APP_NAME"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsWindowCommand(name));
    CommandMessage sent{};
    sent.result = 7;
    sent.text = "unchanged";
    const CommandMessage back = Send(name, sent);
    EXPECT_EQ(back.result, 7);
    EXPECT_STREQ(back.text, "unchanged");
  }
}

TEST_F(PlatformCommandsTest, TempDirIsTheDatedPrivateFolderAndTheSameTwice) {
  const CommandMessage first = Send("LIBPLATFORM_COMMAND_GET_TEMP_DIR");
  const CommandMessage second = Send("LIBPLATFORM_COMMAND_GET_TEMP_DIR");
  ASSERT_NE(first.wideText, nullptr);
  ASSERT_NE(second.wideText, nullptr);
  EXPECT_NE(first.wideText, second.wideText);
  const fs::path expected = root_ / "tmp" / BrandLevel() / Today();
  EXPECT_EQ(std::wstring(first.wideText), Wide(expected) + L"/");
  EXPECT_EQ(std::wstring(second.wideText), std::wstring(first.wideText));
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(Mode(root_ / "tmp" / BrandLevel()), 0700u);
  EXPECT_EQ(Mode(expected), 0700u);
  std::free(const_cast<wchar_t*>(first.wideText));
  std::free(const_cast<wchar_t*>(second.wideText));
}

TEST_F(PlatformCommandsTest, TempDirRefusesALinkedBrandFolderAndTightensOurOwn) {
  // Someone planted a link where the brand folder goes: not used, the answer stays unset.
  fs::create_directories(root_ / "tmp");
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "tmp" / BrandLevel());
  EXPECT_EQ(Send("LIBPLATFORM_COMMAND_GET_TEMP_DIR").wideText, nullptr);
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

  // A real folder of ours with a loose mode is used and made private.
  fs::remove(root_ / "tmp" / BrandLevel());
  fs::create_directory(root_ / "tmp" / BrandLevel());
  fs::permissions(root_ / "tmp" / BrandLevel(), fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
  const CommandMessage answer = Send("LIBPLATFORM_COMMAND_GET_TEMP_DIR");
  ASSERT_NE(answer.wideText, nullptr);
  EXPECT_EQ(Mode(root_ / "tmp" / BrandLevel()), 0700u);
  std::free(const_cast<wchar_t*>(answer.wideText));
}

// The temporary folder is shared by every user: whatever another user left at the brand's
// plain name (a file, a folder of theirs, a link) is not in the way of this user's folder.
TEST_F(PlatformCommandsTest, TempDirIsTheUsersOwnWhateverIsAtTheSharedName) {
  fs::create_directories(root_ / "tmp");
  fs::create_directories(root_ / "elsewhere");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a file", [](const fs::path& at) { std::ofstream(at) << "not a folder"; }},
      {"another user's folder",
       [](const fs::path& at) {
         fs::create_directory(at);
         ASSERT_EQ(chown(at.c_str(), 4242, 4242), 0);
         fs::permissions(at, fs::perms::none);
       }},
      {"a link",
       [this](const fs::path& at) { fs::create_directory_symlink(root_ / "elsewhere", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "tmp");
    fs::create_directories(root_ / "tmp");
    c.plant(root_ / "tmp" / "Tarvolin");
    const CommandMessage answer = Send("LIBPLATFORM_COMMAND_GET_TEMP_DIR");
    ASSERT_NE(answer.wideText, nullptr);
    EXPECT_EQ(std::wstring(answer.wideText), Wide(root_ / "tmp" / BrandLevel() / Today()) + L"/");
    EXPECT_EQ(Mode(root_ / "tmp" / BrandLevel()), 0700u);
    std::free(const_cast<wchar_t*>(answer.wideText));
  }
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(PlatformCommandsTest, PersonalDirIsCreatedInTheDocumentsFolder) {
  fs::create_directories(root_ / "documents");
  struct Case {
    const wchar_t* name;  // null: the display name
    std::string folder;
  };
  const Case cases[] = {
      {L"Exports", "Exports"},
      {nullptr, "Tarvolin Ostrevan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    CommandMessage sent{};
    sent.wideText = c.name;
    const CommandMessage back = Send("LIBPLATFORM_COMMAND_GET_PERSONAL_PRODUCT_DIR", sent);
    ASSERT_NE(back.wideText, nullptr);
    ASSERT_NE(back.wideText, c.name);
    EXPECT_EQ(std::wstring(back.wideText), Wide(root_ / "documents" / c.folder) + L"/");
    EXPECT_TRUE(fs::is_directory(root_ / "documents" / c.folder));
    std::free(const_cast<wchar_t*>(back.wideText));
  }
}

TEST_F(PlatformCommandsTest, PersonalDirPathIsGivenEvenWhenItCannotBeCreated) {
  // The documents folder itself is missing: only the last level is created, so nothing is.
  CommandMessage sent{};
  sent.wideText = L"Exports";
  const CommandMessage back = Send("LIBPLATFORM_COMMAND_GET_PERSONAL_PRODUCT_DIR", sent);
  ASSERT_NE(back.wideText, nullptr);
  EXPECT_EQ(std::wstring(back.wideText), Wide(root_ / "documents" / "Exports") + L"/");
  EXPECT_FALSE(fs::exists(root_ / "documents"));
  std::free(const_cast<wchar_t*>(back.wideText));
}

TEST_F(PlatformCommandsTest, AndroidPathsNeedBothFilesToExist) {
  WriteFile(root_ / "bin" / "adb", "x");
  WriteFile(root_ / "bin" / "service.apk", "x");
  const std::string adb = (root_ / "bin" / "adb").string();
  const std::string apk = (root_ / "bin" / "service.apk").string();
  const std::string missing = (root_ / "bin" / "missing").string();
  struct Case {
    const char* name;
    std::string content;  // of the host settings file; empty: no file
    bool loads;
    bool stored;
  };
  const Case cases[] = {
      {"both exist",
       "{\"ANDROID_SERVER_PATH\": \"" + adb + "\", \"ANDROID_SERVICE_PATH\": \"" + apk + "\"}",
       true, true},
      {"service missing",
       "{\"ANDROID_SERVER_PATH\": \"" + adb + "\", \"ANDROID_SERVICE_PATH\": \"" + missing + "\"}",
       true, false},
      {"server missing",
       "{\"ANDROID_SERVER_PATH\": \"" + missing + "\", \"ANDROID_SERVICE_PATH\": \"" + apk + "\"}",
       true, false},
      {"no server member", "{\"ANDROID_SERVICE_PATH\": \"" + apk + "\"}", true, false},
      {"service not text",
       "{\"ANDROID_SERVER_PATH\": \"" + adb + "\", \"ANDROID_SERVICE_PATH\": 1}", true, false},
      {"not JSON", "{\"ANDROID_SERVER_PATH\": ", false, false},
      {"no file", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHostSettingsForTesting();
    const fs::path file = root_ / "host.json";
    fs::remove(file);
    if (!c.content.empty()) {
      WriteFile(file, c.content);
    }
    EXPECT_EQ(LoadHostSettings(Wide(file)), c.loads);
    EXPECT_TRUE(StartedWithHostSettingsFile());
    EXPECT_EQ(HostSettingsFile(), Wide(file));

    const CommandMessage server = Send("LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH");
    const CommandMessage service = Send("LIBCOMM_COMMAND_GET_ANDROID_SERVICE_PATH");
    ASSERT_NE(server.wideText, nullptr);
    ASSERT_NE(service.wideText, nullptr);
    // Host-owned: the same text for every sender, never to be freed.
    EXPECT_EQ(server.wideText, AndroidServerPath());
    EXPECT_EQ(std::wstring(server.wideText), c.stored ? Wide(adb) : L"");
    EXPECT_EQ(std::wstring(service.wideText), c.stored ? Wide(apk) : L"");
  }
}

TEST_F(PlatformCommandsTest, FindUrlGivesTheTableTextOrEmptyNeverNull) {
  // Before any option set: every key yields the empty text.
  CommandMessage ask{};
  ask.text = "url:help";
  const CommandMessage before = Send("LIBPLATFORM_COMMAND_FIND_URL", ask);
  ASSERT_NE(before.object, nullptr);
  EXPECT_STREQ(static_cast<const char*>(before.object), "");

  WriteFile(root_ / "Option.json",
            "{\"url:help\": \"https://help.example/\", \"email:support\": \"help@example.org\","
            " \"url:not-a-table-key\": \"https://other.example/\", \"product:type\": 3}");
  ASSERT_TRUE(LoadOptionSet(Wide(root_ / "Option.json")));
  EXPECT_EQ(ProductType(), 3);
  struct Case {
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"url:help", "https://help.example/"},
      {"email:support", "help@example.org"},
      {"url:support", ""},          // a table key the file lacks
      {"url:not-a-table-key", ""},  // in the file, but not a table key
      {"URL:HELP", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "(null)");
    CommandMessage sent{};
    sent.text = c.key;
    const CommandMessage back = Send("LIBPLATFORM_COMMAND_FIND_URL", sent);
    ASSERT_NE(back.object, nullptr);
    EXPECT_STREQ(static_cast<const char*>(back.object), c.expected);
    // Host-owned and stable.
    EXPECT_EQ(back.object, Send("LIBPLATFORM_COMMAND_FIND_URL", sent).object);
  }
}

TEST_F(PlatformCommandsTest, AMissingOptionFileLeavesTheTableEmpty) {
  EXPECT_FALSE(LoadOptionSet(Wide(root_ / "Option.json")));
  EXPECT_EQ(ProductType(), 0);
  EXPECT_STREQ(FindUrl("url:help"), "");
}

TEST_F(PlatformCommandsTest, TheShippedOptionFileFillsTheWholeTable) {
  const fs::path shipped = fs::path(OSTREVAN_PRODUCT_DIR) / "Option.json";
  ASSERT_TRUE(LoadOptionSet(Wide(shipped)));
  EXPECT_EQ(ProductType(), 0);
  for (const char* key : kUrlKeys) {
    const std::string value = FindUrl(key);
    if (std::string_view(key) == "email:support") {
      EXPECT_EQ(value, "support@ostrevan.example");
    } else {
      EXPECT_TRUE(value.starts_with("https://ostrevan.example")) << key << ": " << value;
    }
  }
  const BASUserDefaults* options = BASUserDefaults::GetUserDefaults("url");
  ASSERT_NE(options, nullptr);
  for (const char* key : kColorKeys) {
    const std::string text = options->GetString(key);
    EXPECT_EQ(text.size(), 7u) << key;  // "#RRGGBB", which GetRGB reads
    EXPECT_NE(options->GetRGB(key), 0u) << key;
  }
  // Every member of the file is one the program reads: a misspelt key would go unnoticed.
  std::set<std::string> known(std::begin(kUrlKeys), std::end(kUrlKeys));
  known.insert(std::begin(kColorKeys), std::end(kColorKeys));
  known.insert("product:type");
  std::ifstream in(shipped);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rapidjson::Document document;
  document.Parse(text.c_str());
  ASSERT_TRUE(document.IsObject());
  for (const auto& member : document.GetObject())
    EXPECT_TRUE(known.contains(member.name.GetString())) << member.name.GetString();
  EXPECT_EQ(document.MemberCount(), known.size());
}

TEST_F(PlatformCommandsTest, ShowModuleShowsALoadedModule) {
  const ModuleHandle viewer = InstallAndLoad("Viewer", {"LIBWINDOW_COMMAND_SHOW_WINDOW"});
  const ModuleHandle other = InstallAndLoad("Other", {"LIBWINDOW_COMMAND_SHOW_WINDOW"});
  Recorder recorder;
  CommandMessage sent{};
  sent.taskId = "Viewer";
  sent.object = recorder.probe();
  const CommandMessage back = Send("LIBPLATFORM_COMMAND_SHOW_MODULE", sent);
  EXPECT_STREQ(back.command, "LIBWINDOW_COMMAND_SHOW_WINDOW");
  EXPECT_EQ(back.result, 5);
  EXPECT_STREQ(back.taskId, "Viewer");
  // Every receiver of the show command hears it; taskId tells them which module is meant.
  EXPECT_EQ(recorder.ReceiversOf("LIBWINDOW_COMMAND_SHOW_WINDOW"),
            (std::vector<ModuleHandle>{viewer, other}));
}

TEST_F(PlatformCommandsTest, ShowModuleLoadsAModuleOnDemandAndSendsItsCreateCommand) {
  InstallModule("Lazy", {"TEST_CREATE_LAZY"}, ",\n  \"command-create\": \"TEST_CREATE_LAZY\"");
  ASSERT_EQ(FindPlugin("Lazy"), nullptr);
  Recorder recorder;
  CommandMessage sent{};
  sent.taskId = "Lazy";
  sent.object = recorder.probe();
  sent.result = 9;
  const CommandMessage back = Send("LIBPLATFORM_COMMAND_SHOW_MODULE", sent);
  ASSERT_NE(FindPlugin("Lazy"), nullptr);
  EXPECT_STREQ(back.command, "TEST_CREATE_LAZY");
  EXPECT_EQ(back.result, 9);
  const auto receivers = recorder.ReceiversOf("TEST_CREATE_LAZY");
  ASSERT_EQ(receivers.size(), 1u);
  EXPECT_EQ(receivers[0], LastAnnounced());
}

TEST_F(PlatformCommandsTest, ShowModuleDoesNothingForAModuleThatDoesNotLoad) {
  InstallVersion(root_ / "plugins" / "Broken", "1.0.0",
                 MakeDescriptor("Broken", "libBroken.so", "1.0.0", {"TEST_CREATE"},
                                ",\n  \"command-create\": \"TEST_CREATE\""),
                 TestLibraries::UnresolvedModule(), "libBroken.so");
  for (const char* id : {"Broken", "Ghost", ""}) {
    SCOPED_TRACE(id);
    CommandMessage sent{};
    sent.taskId = id;
    sent.result = 9;
    const CommandMessage back = Send("LIBPLATFORM_COMMAND_SHOW_MODULE", sent);
    EXPECT_STREQ(back.command, "LIBPLATFORM_COMMAND_SHOW_MODULE");
    EXPECT_EQ(back.result, 9);
    EXPECT_EQ(FindPlugin(id), nullptr);
  }
}

TEST_F(PlatformCommandsTest, ShowModuleLoadsNothingFromOutsideThePluginsFolder) {
  // Complete modules beside the plug-ins folder and at an absolute path: each id below would
  // reach one of them if it were joined into a path as it is.
  const std::string create = ",\n  \"command-create\": \"TEST_CREATE_OUTSIDE\"";
  for (const char* name : {"Outside", "Absolute"}) {
    InstallVersion(root_ / name, "1.0.0",
                   MakeDescriptor(name, std::string("lib") + name + ".so", "1.0.0",
                                  {"TEST_CREATE_OUTSIDE"}, create),
                   TestLibraries::Module(), std::string("lib") + name + ".so");
  }
  fs::create_directories(root_ / "plugins");
  const std::string absolute = (root_ / "Absolute").string();
  for (const std::string& id :
       {std::string("../Outside"), std::string("../Outside/"), std::string("..\\Outside"), absolute,
        std::string(".."), std::string(".")}) {
    SCOPED_TRACE(id);
    Recorder recorder;
    CommandMessage sent{};
    sent.taskId = id.c_str();
    sent.object = recorder.probe();
    sent.result = 9;
    const CommandMessage back = Send("LIBPLATFORM_COMMAND_SHOW_MODULE", sent);
    EXPECT_STREQ(back.command, "LIBPLATFORM_COMMAND_SHOW_MODULE");
    EXPECT_EQ(back.result, 9);
    EXPECT_TRUE(recorder.ReceiversOf("TEST_CREATE_OUTSIDE").empty());
    EXPECT_EQ(FindPlugin("Outside"), nullptr);
    EXPECT_EQ(FindPlugin("Absolute"), nullptr);
  }
  // The same module under the plug-ins folder loads: only the way it was named was refused.
  InstallModule("Outside", {"TEST_CREATE_OUTSIDE"}, create);
  CommandMessage sent{};
  sent.taskId = "Outside";
  EXPECT_STREQ(Send("LIBPLATFORM_COMMAND_SHOW_MODULE", sent).command, "TEST_CREATE_OUTSIDE");
  EXPECT_NE(FindPlugin("Outside"), nullptr);
}

TEST_F(PlatformCommandsTest, WindowCommandsWithoutWindowServicesLeaveTheMessageAlone) {
  CommandMessage sent{};
  sent.text = "alert.png";
  sent.window = &sent;
  for (const char* name :
       {"LIBPLATFORM_COMMAND_FIND_IMAGE", "LIBPLATFORM_COMMAND_GET_MODULE_HWND",
        "LIBPLATFORM_COMMAND_GET_DPI_SCALE_PERCENT", "LIBPLATFORM_COMMAND_OPEN_ALERT_MESSAGE"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsWindowCommand(name));
    const CommandMessage back = Send(name, sent);
    EXPECT_EQ(back.object, nullptr);
    EXPECT_EQ(back.window, &sent);
    EXPECT_STREQ(back.text, "alert.png");
  }
}

}  // namespace
}  // namespace ostrevan::testing
