// The manifest's loading pass and the add-in tool look-up, against real module libraries.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "marrow/user_defaults.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/manifest.h"
#include "ostrevan/platform_commands.h"
#include "ostrevan/plugin_loader.h"
#include "plugin_loader_internal.h"

namespace ostrevan::testing {
namespace {

class ManifestTest : public HostServicesTest {
 protected:
  void SetUp() override {
    HostServicesTest::SetUp();
    loadOrder().clear();
    RegisterHostCommand(TEST_COMMAND_REGISTERED, &ManifestTest::RecordLoad);
  }

  // Handles of the modules in the order their RegisterModule ran.
  static std::vector<ModuleHandle>& loadOrder() {
    static std::vector<ModuleHandle> order;
    return order;
  }

 private:
  static void RecordLoad(CommandMessage* message) { loadOrder().push_back(message->sender); }
};

// Window services that only note which commands reached them.
class RecordingWindowServices : public PlatformWindowServices {
 public:
  void HandleWindowCommand(CommandMessage* message) override { names.push_back(message->command); }
  std::vector<std::string> names;
};

TEST_F(ManifestTest, OnlyTheInteger1IsAUsableVersion) {
  struct Case {
    const char* name;
    const char* versionMember;  // with its trailing comma, or empty
    bool usable;
  };
  const Case cases[] = {
      {"integer 1", "\"windows::version\": 1,", true},
      {"text 1", "\"windows::version\": \"1\",", false},
      {"fraction 1.0", "\"windows::version\": 1.0,", false},
      {"integer 2", "\"windows::version\": 2,", false},
      {"null", "\"windows::version\": null,", false},
      {"missing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    BASUserDefaults::DestroyAll();
    fs::remove_all(root_ / "plugins");
    InstallModule("Alpha", {"TEST_PING"});
    UseManifest(std::string("{") + c.versionMember +
                "\"application\": {\"modules\": [{\"windows:name\": \"Alpha\"}]}}");

    EXPECT_EQ(LoadManifestModules(), c.usable);
    EXPECT_EQ(FindPlugin("Alpha") != nullptr, c.usable);
    const PluginInfo* host = FindPlugin("Product");
    EXPECT_EQ(host != nullptr, c.usable);
    if (host != nullptr) {
      EXPECT_EQ(host->type, 2);
    }
    // The host answers its commands only when it registered itself.
    EXPECT_EQ(Send("LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION").result, c.usable ? 1 : 0);
  }
}

TEST_F(ManifestTest, WithoutTheManifestSetNothingIsLoadedOrRegistered) {
  InstallModule("Alpha", {"TEST_PING"});
  EXPECT_FALSE(LoadManifestModules());
  EXPECT_EQ(FindPlugin("Alpha"), nullptr);
  EXPECT_EQ(FindPlugin("Product"), nullptr);
  EXPECT_EQ(Send("LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION").result, 0);
}

TEST_F(ManifestTest, LoadsModulesInListedOrderAndSkipsThoseThatDoNotLoad) {
  InstallModule("Alpha", {"TEST_PING", "TEST_ALPHA"});
  InstallModule("Beta", {"TEST_PING", "TEST_BETA"});
  // Modules that do not load: a library that fails to load, a folder that does not exist, a
  // RegisterModule that throws, and descriptors that are a folder, a FIFO nobody writes to and
  // a file over the size bound.
  const fs::path plugins = root_ / "plugins";
  InstallVersion(plugins / "Broken", "1.0.0",
                 MakeDescriptor("Broken", "libBroken.so", "1.0.0", {"TEST_PING"}),
                 TestLibraries::UnresolvedModule(), "libBroken.so");
  InstallVersion(plugins / "Throwing", "1.0.0",
                 MakeDescriptor("Throwing", "libThrowing.so", "1.0.0", {"TEST_PING"}),
                 TestLibraries::ThrowingModule(), "libThrowing.so");
  fs::create_directories(plugins / "Folder" / "1.0.0" / "plugin.load");
  fs::create_directories(plugins / "Fifo" / "1.0.0");
  ASSERT_EQ(mkfifo((plugins / "Fifo" / "1.0.0" / "plugin.load").c_str(), 0600), 0);
  InstallVersion(plugins / "Oversized", "1.0.0",
                 MakePaddedDescriptor("Oversized", "libOversized.so", "1.0.0", {"TEST_PING"},
                                      internal::kMaxDescriptorBytes + 1),
                 TestLibraries::Module(), "libOversized.so");
  UseManifest(ManifestListing(
      {"Beta", "Broken", "Folder", "Missing", "Fifo", "Throwing", "Oversized", "Alpha"}));

  ASSERT_TRUE(LoadManifestModules());
  ASSERT_EQ(loadOrder().size(), 2u);
  EXPECT_NE(FindPlugin("Beta"), nullptr);
  EXPECT_NE(FindPlugin("Alpha"), nullptr);
  for (const char* id : {"Broken", "Folder", "Missing", "Fifo", "Throwing", "Oversized"}) {
    EXPECT_EQ(FindPlugin(id), nullptr) << id;
  }
  // The host registered its own commands after the pass.
  EXPECT_EQ(Send("LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION").result, 1);

  Recorder recorder;
  CommandMessage probe{};
  probe.object = recorder.probe();
  Send("TEST_BETA", probe);
  Send("TEST_PING", probe);
  const auto beta = recorder.ReceiversOf("TEST_BETA");
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_EQ(beta[0], loadOrder()[0]);
  EXPECT_EQ(recorder.ReceiversOf("TEST_PING"), loadOrder());
}

TEST_F(ManifestTest, SkipsEntriesThatNameNoModule) {
  InstallModule("Alpha", {"TEST_PING"});
  UseManifest(
      "{\"windows::version\": 1, \"application\": {\"modules\": ["
      "{\"windows:parentHwnd\": \"${topViewHwnd}\"}, {\"windows:name\": 7}, \"Alpha\", "
      "{\"windows:name\": \"Alpha\"}]}}");
  ASSERT_TRUE(LoadManifestModules());
  EXPECT_EQ(loadOrder().size(), 1u);
  EXPECT_NE(FindPlugin("Alpha"), nullptr);
}

TEST_F(ManifestTest, RegistersTheHostForTheThirtySixCommandsInOrder) {
  const char* const expected[] = {
      "LIBPLATFORM_COMMAND_PRESS_MAX_OR_RESET",
      "LIBPLATFORM_COMMAND_OPEN_ABOUT",
      "LIBPLATFORM_COMMAND_FIND_URL",
      "LIBPLATFORM_COMMAND_FIND_IMAGE",
      "LIBPLATFORM_COMMAND_CHECK_FOR_UPDATE",
      "LIBPLATFORM_COMMAND_OPEN_SETTING",
      "LIBCOMM_COMMAND_CHECK_FOR_UPDATE",
      "LIBCOMM_COMMAND_DOWNLOAD_UPDATE",
      "LIBCOMM_COMMAND_DOWNLOAD_UPDATE_CANCEL",
      "LIBCOMM_COMMAND_EXIT_SERVER",
      "LIBCOMM_COMMAND_READY_START_SERVER",
      "LIBCOMM_COMMAND_SERVER_CRASH",
      "LIBCOMM_COMMAND_START_SERVICE_FAIL",
      "LIBPLATFORM_COMMAND_GET_PRODUCT_ALIAS",
      "LIBPLATFORM_COMMAND_GET_APP_NAME",
      "LIBCOMM_COMMAND_GET_ANDROID_SERVICE_PATH",
      "LIBCOMM_COMMAND_GET_ANDROID_SERVER_PATH",
      "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS",
      "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS_FINISH",
      "LIBPLATFORM_COMMAND_START_PROGRESS",
      "LIBPLATFORM_COMMAND_CANCEL_PROGRESS",
      "LIBPLATFORM_COMMAND_SHOW_SHEET_TIP",
      "LIBPLATFORM_COMMAND_GET_TEMP_DIR",
      "LIBPLATFORM_COMMAND_GET_COMPLETE_VERSION",
      "LIBPLATFORM_COMMAND_OPEN_ALERT_MESSAGE",
      "LIBPLATFORM_COMMAND_OPEN_LINK_ALERT_MESSAGE",
      "LIBPLATFORM_COMMAND_OPEN_CONFIRM_MESSAGE",
      "LIBPLATFORM_COMMAND_OPEN_INPUT_DIALOG",
      "LIBPLATFORM_COMMAND_GET_PRODUCT_VERSION",
      "LIBPLATFORM_COMMAND_GET_MODULE_HWND",
      "LIBPLATFORM_COMMAND_GET_PRODUCT_BRAND",
      "LIBPLATFORM_COMMAND_GET_GDIPLUS_FONT",
      "LIBPLATFORM_COMMAND_GET_FONT",
      "LIBPLATFORM_COMMAND_GET_PERSONAL_PRODUCT_DIR",
      "LIBPLATFORM_COMMAND_GET_DPI_SCALE_PERCENT",
      "LIBPLATFORM_COMMAND_SHOW_MODULE",
  };
  static_assert(std::size(expected) == kPlatformCommandCount);
  for (size_t i = 0; i < kPlatformCommandCount; ++i) {
    EXPECT_STREQ(kPlatformCommandNames[i], expected[i]) << "position " << i;
  }

  RecordingWindowServices services;
  SetPlatformWindowServices(&services);
  UseManifest(ManifestListing({}));
  ASSERT_TRUE(LoadManifestModules());

  // Every name reaches the host exactly once: the window commands through the services, the
  // others answered here (their sender-visible effects are tested with the commands).
  std::vector<std::string> windowNames;
  for (const char* name : expected) {
    if (IsWindowCommand(name)) {
      windowNames.push_back(name);
    }
    if (std::string(name) != "LIBPLATFORM_COMMAND_SHOW_MODULE") {
      CommandMessage message = Send(name);
      std::free(const_cast<char*>(message.text));
      std::free(const_cast<wchar_t*>(
          std::string(name).find("ANDROID") == std::string::npos ? message.wideText : nullptr));
    }
  }
  EXPECT_EQ(windowNames.size(), 20u);
  windowNames.erase(std::remove(windowNames.begin(), windowNames.end(),
                                std::string("LIBPLATFORM_COMMAND_SHOW_MODULE")),
                    windowNames.end());
  EXPECT_EQ(services.names, windowNames);
}

TEST_F(ManifestTest, AnUnknownNameReachesNeitherTheHostNorTheServices) {
  RecordingWindowServices services;
  SetPlatformWindowServices(&services);
  UseManifest(ManifestListing({}));
  ASSERT_TRUE(LoadManifestModules());
  RegisterHostCommand("LIBPLATFORM_COMMAND_NOT_A_PLATFORM_COMMAND", &HandlePlatformCommand);
  CommandMessage sent{};
  sent.result = 42;
  const CommandMessage back = Send("LIBPLATFORM_COMMAND_NOT_A_PLATFORM_COMMAND", sent);
  EXPECT_EQ(back.result, 42);
  EXPECT_TRUE(services.names.empty());
}

class AddinToolTest : public HostServicesTest {
 protected:
  fs::path ToolFolder() const { return root_ / "settings" / "Addins" / "Tool"; }

  void AddVersion(const std::string& name, bool withProgram) {
    fs::create_directories(ToolFolder() / name);
    if (withProgram) {
      WriteFile(ToolFolder() / name / "Bin" / "Tool", "#!/bin/sh\n");
    }
  }
};

TEST_F(AddinToolTest, PicksTheNewestDottedVersionThatHoldsTheProgram) {
  struct Version {
    std::string name;
    bool withProgram;
  };
  struct Case {
    const char* name;
    std::vector<Version> versions;
    const char* expected;  // the chosen folder's name, "" for none
  };
  const Case cases[] = {
      {"no tool folder", {}, ""},
      {"two and four components", {{"1.2", true}, {"1.2.3.4", true}}, ""},
      {"suffix", {{"1.2.3-beta", true}, {"v1.2.3", true}}, ""},
      {"without the program", {{"1.2.3", false}}, ""},
      {"numeric order", {{"1.9.9", true}, {"1.10.0", true}, {"1.2.30", true}}, "1.10.0"},
      {"newest lacks the program", {{"2.0.0", false}, {"1.0.0", true}}, "1.0.0"},
      {"ignored beside usable", {{"9.9", true}, {"9.9.9-rc", true}, {"0.0.1", true}}, "0.0.1"},
  };
  ASSERT_FALSE(LoadHostSettings(Wide(root_ / "settings" / "host.json")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "settings");
    for (const Version& version : c.versions) {
      AddVersion(version.name, version.withProgram);
    }
    const std::wstring found = FindAddinTool(L"Tool");
    const std::string expected = c.expected[0] == '\0' ? "" : (ToolFolder() / c.expected).string();
    EXPECT_EQ(found, Wide(expected));
  }
}

TEST_F(AddinToolTest, AFileNamedLikeAVersionIsNoCandidate) {
  ASSERT_FALSE(LoadHostSettings(Wide(root_ / "settings" / "host.json")));
  AddVersion("1.0.0", true);
  WriteFile(ToolFolder() / "3.0.0", "not a folder");
  EXPECT_EQ(FindAddinTool(L"Tool"), Wide(ToolFolder() / "1.0.0"));
}

TEST_F(AddinToolTest, EqualVersionsKeepTheOneEnumeratedFirst) {
  ASSERT_FALSE(LoadHostSettings(Wide(root_ / "settings" / "host.json")));
  for (const char* name : {"2.0.0", "02.0.0", "2.00.0", "2.0.00"}) {
    AddVersion(name, true);
  }
  // The file system's own order decides; read it the same way the look-up does.
  std::string first;
  for (const auto& entry : fs::directory_iterator(ToolFolder())) {
    first = entry.path().filename().string();
    break;
  }
  EXPECT_EQ(FindAddinTool(L"Tool"), Wide(ToolFolder() / first));
}

TEST_F(AddinToolTest, NothingWithoutAHostSettingsFile) {
  // Also not below the root folder, where "/Addins" would be looked for otherwise.
  AddVersion("1.0.0", true);
  EXPECT_EQ(FindAddinTool(L"Tool"), L"");
}

}  // namespace
}  // namespace ostrevan::testing
