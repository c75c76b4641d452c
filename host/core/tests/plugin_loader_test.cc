// The loader against real module libraries in real module folders.
#include <dlfcn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/plugin_loader.h"
#include "plugin_loader_internal.h"

namespace ostrevan::testing {
namespace {

TEST(CoreLoaderCandidates, OrdersHighestFirstAndKeepsTheRestInEnumerationOrder) {
  struct Case {
    std::vector<std::string> enumerated;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"1.0.0"}, {"1.0.0"}},
      {{"1.0.0", "1.2.0"}, {"1.2.0", "1.0.0"}},
      {{"1.2.0", "1.0.0"}, {"1.2.0", "1.0.0"}},
      // Only a new best moves to the front; the others are not sorted.
      {{"1.0", "3.0", "2.0"}, {"3.0", "1.0", "2.0"}},
      {{"2.0", "1.0", "3.0"}, {"3.0", "2.0", "1.0"}},
      // Equal versions: the one enumerated later comes first.
      {{"1.2", "1.2.0"}, {"1.2.0", "1.2"}},
      {{"1.2.0", "1.2"}, {"1.2", "1.2.0"}},
      // Numeric comparison per component.
      {{"1.10", "1.9"}, {"1.10", "1.9"}},
      {{"1.9", "1.10"}, {"1.10", "1.9"}},
  };
  for (const Case& c : cases) {
    std::string input;
    for (const auto& name : c.enumerated) {
      input += name + " ";
    }
    EXPECT_EQ(internal::OrderCandidates(c.enumerated), c.expected) << "enumerated: " << input;
  }
}

class CoreLoaderTest : public CoreTest {};

// What one version folder holds.
enum class Descriptor {
  kValid,
  kAbsent,
  kByteOrderMark,
  kMalformed,
  kMissingId,
  kRecvNotStrings,
  kTypeNotInteger,
  kFolder,     // "plugin.load" is a folder
  kFifo,       // "plugin.load" is a FIFO nobody writes to
  kOversized,  // a valid descriptor one byte over the size bound
};
enum class Library {
  kModule,
  kAbsent,
  kNotElf,
  kUnresolvedSymbol,
  kNoRegisterModule,
  kThrowsFromRegisterModule
};

struct VersionFolder {
  std::string version;
  Descriptor descriptor;
  Library library;
};

struct VersionCase {
  const char* name;
  std::vector<VersionFolder> folders;
  const char* expectedVersion;  // null: nothing loads
  // Text of the one ERROR line (kParserMessage: what the parser says about the folder's
  // descriptor), or null for none.
  const char* expectedErrorText;
};

// The descriptor text of a folder (for kFolder and kFifo, what would be there otherwise).
std::string DescriptorText(const VersionFolder& folder) {
  std::string descriptor = MakeDescriptor("Case", "bin\\libcase.so", folder.version, {"X"});
  switch (folder.descriptor) {
    case Descriptor::kValid:
    case Descriptor::kAbsent:
    case Descriptor::kFolder:
    case Descriptor::kFifo:
      break;
    case Descriptor::kOversized:
      descriptor = MakePaddedDescriptor("Case", "bin\\libcase.so", folder.version, {"X"},
                                        internal::kMaxDescriptorBytes + 1);
      break;
    case Descriptor::kByteOrderMark:
      descriptor = "\xEF\xBB\xBF" + descriptor;
      break;
    case Descriptor::kMalformed:
      descriptor = "{\"id\" \"Case\", \"path\": \"bin/libcase.so\"}";
      break;
    case Descriptor::kMissingId:
      descriptor = "{\"path\": \"bin/libcase.so\", \"version\": \"" + folder.version + "\"}";
      break;
    case Descriptor::kRecvNotStrings:
      descriptor = MakeDescriptor("Case", "bin/libcase.so", folder.version, {},
                                  ", \"command-send\": [\"A\", 7]");
      break;
    case Descriptor::kTypeNotInteger:
      descriptor =
          MakeDescriptor("Case", "bin/libcase.so", folder.version, {}, ", \"type\": \"1\"");
      break;
  }
  return descriptor;
}

void InstallCase(const fs::path& moduleFolder, const VersionFolder& folder) {
  const std::string libraryName = "bin/libcase.so";
  const std::string descriptor = DescriptorText(folder);
  const fs::path versionFolder = moduleFolder / folder.version;
  fs::create_directories(versionFolder);
  const fs::path descriptorPath = versionFolder / "plugin.load";
  if (folder.descriptor == Descriptor::kFolder) {
    fs::create_directories(descriptorPath / "inside");
  } else if (folder.descriptor == Descriptor::kFifo) {
    ASSERT_EQ(mkfifo(descriptorPath.c_str(), 0600), 0) << descriptorPath;
  } else if (folder.descriptor != Descriptor::kAbsent) {
    WriteFile(descriptorPath, descriptor);
  }
  const fs::path library = versionFolder / libraryName;
  switch (folder.library) {
    case Library::kModule:
      CopyLibrary(TestLibraries::Module(), library);
      break;
    case Library::kAbsent:
      break;
    case Library::kNotElf:
      WriteFile(library, "this is not a shared library\n");
      break;
    case Library::kUnresolvedSymbol:
      CopyLibrary(TestLibraries::UnresolvedModule(), library);
      break;
    case Library::kNoRegisterModule:
      CopyLibrary(TestLibraries::NoRegisterModule(), library);
      break;
    case Library::kThrowsFromRegisterModule:
      CopyLibrary(TestLibraries::ThrowingModule(), library);
      break;
  }
}

TEST_F(CoreLoaderTest, LoadsTheNewestVersionThatLoads) {
  const VersionFolder good100{"1.0.0", Descriptor::kValid, Library::kModule};
  const VersionCase cases[] = {
      {"two good versions",
       {good100, {"1.2.0", Descriptor::kValid, Library::kModule}},
       "1.2.0",
       nullptr},
      {"newest is not a library",
       {good100, {"1.2.0", Descriptor::kValid, Library::kNotElf}},
       "1.0.0",
       nullptr},
      {"newest has an unresolved symbol",
       {good100, {"1.2.0", Descriptor::kValid, Library::kUnresolvedSymbol}},
       "1.0.0",
       nullptr},
      {"newest lacks RegisterModule",
       {good100, {"1.2.0", Descriptor::kValid, Library::kNoRegisterModule}},
       "1.0.0",
       nullptr},
      {"newest library missing",
       {good100, {"1.2.0", Descriptor::kValid, Library::kAbsent}},
       "1.0.0",
       nullptr},
      {"highest folder without descriptor",
       {good100, {"9.0.0", Descriptor::kAbsent, Library::kModule}},
       "1.0.0",
       nullptr},
      {"newest descriptor with byte-order mark",
       {good100, {"1.2.0", Descriptor::kByteOrderMark, Library::kModule}},
       "1.0.0",
       kParserMessage},
      {"newest descriptor malformed",
       {good100, {"1.2.0", Descriptor::kMalformed, Library::kModule}},
       "1.0.0",
       kParserMessage},
      {"newest descriptor without id",
       {good100, {"1.2.0", Descriptor::kMissingId, Library::kModule}},
       "1.0.0",
       "\"id\" is missing"},
      {"newest descriptor with a number among command names",
       {good100, {"1.2.0", Descriptor::kRecvNotStrings, Library::kModule}},
       "1.0.0",
       "\"command-send\" holds a value that is not a string"},
      {"newest descriptor with a text type",
       {good100, {"1.2.0", Descriptor::kTypeNotInteger, Library::kModule}},
       "1.0.0",
       "\"type\" is not a 32-bit integer"},
      // The reader must neither block on these nor allocate what the system reports as their
      // size; each one is one ERROR line and the next candidate.
      {"newest descriptor is a folder",
       {good100, {"1.2.0", Descriptor::kFolder, Library::kModule}},
       "1.0.0",
       "not a regular file"},
      {"newest descriptor is a FIFO",
       {good100, {"1.2.0", Descriptor::kFifo, Library::kModule}},
       "1.0.0",
       "not a regular file"},
      {"newest descriptor over the size bound",
       {good100, {"1.2.0", Descriptor::kOversized, Library::kModule}},
       "1.0.0",
       "larger than"},
      {"newest throws from RegisterModule",
       {good100, {"1.2.0", Descriptor::kValid, Library::kThrowsFromRegisterModule}},
       "1.0.0",
       "thrown on purpose"},
      {"only version malformed",
       {{"1.0.0", Descriptor::kMalformed, Library::kModule}},
       nullptr,
       kParserMessage},
      {"only version fails to load",
       {{"1.0.0", Descriptor::kValid, Library::kNotElf}},
       nullptr,
       nullptr},
      {"empty module folder", {}, nullptr, nullptr},
  };
  int index = 0;
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    RegisterHostCommand(TEST_COMMAND_REGISTERED, RecordingHostHandler);
    const fs::path moduleFolder = root_ / std::to_string(index++);
    fs::create_directories(moduleFolder);
    std::string parserMessage;
    for (const VersionFolder& folder : c.folders) {
      InstallCase(moduleFolder, folder);
      if (const std::string message = ParserMessage(DescriptorText(folder)); !message.empty()) {
        parserMessage = message;
      }
    }

    ErrorLineSink errors;
    PluginInfo* info = LoadPlugin(Wide(moduleFolder));
    const std::vector<std::string> lines = errors.Lines();

    if (c.expectedVersion == nullptr) {
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(FindPlugin("Case"), nullptr);
    } else {
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->version, c.expectedVersion);
      EXPECT_EQ(info->path, (moduleFolder / c.expectedVersion / "bin" / "libcase.so").string());
      EXPECT_EQ(FindPlugin("Case"), info);
    }
    if (c.expectedErrorText == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      const std::string expected =
          c.expectedErrorText == kParserMessage ? parserMessage : c.expectedErrorText;
      ASSERT_FALSE(expected.empty()) << "no descriptor of the case fails to parse";
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(moduleFolder.string()), std::string::npos) << lines[0];
    }
  }
}

TEST_F(CoreLoaderTest, MissingModuleFolderLoadsNothing) {
  EXPECT_EQ(LoadPlugin(Wide(root_ / "nowhere")), nullptr);
  EXPECT_EQ(LoadPlugin(L""), nullptr);
}

TEST_F(CoreLoaderTest, EqualVersionsTryTheFolderEnumeratedLaterFirst) {
  const fs::path moduleFolder = root_ / "Tie";
  InstallVersion(moduleFolder, "1.2", MakeDescriptor("Tie", "lib.so", "1.2"),
                 TestLibraries::Module(), "lib.so");
  InstallVersion(moduleFolder, "1.2.0", MakeDescriptor("Tie", "lib.so", "1.2.0"),
                 TestLibraries::Module(), "lib.so");
  std::string enumeratedLast;
  for (const auto& entry : fs::directory_iterator(moduleFolder)) {
    enumeratedLast = entry.path().filename().string();
  }
  PluginInfo* info = LoadPlugin(Wide(moduleFolder));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->version, enumeratedLast);
}

TEST_F(CoreLoaderTest, RecordKeepsTheDescriptorMembers) {
  const fs::path full = root_ / "Full";
  InstallVersion(full, "2.1.0",
                 MakeDescriptor("Full", "sub\\dir\\libfull.so", "2.1.0-beta", {"B", "A", "B"},
                                ", \"type\": -3, \"command-send\": [\"S1\", \"S2\"], \"require\": "
                                "[\"R\"], \"optional\": [\"O1\", \"O2\"], \"width\": 640, "
                                "\"height\": 480, \"command-create\": \"CREATE_FULL\", "
                                "\"unknown\": {\"nested\": true}"),
                 TestLibraries::Module(), "sub/dir/libfull.so");
  PluginInfo* info = LoadPlugin(Wide(full));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->type, -3);
  EXPECT_EQ(info->path, (full / "2.1.0" / "sub" / "dir" / "libfull.so").string());
  EXPECT_EQ(info->id, "Full");
  EXPECT_EQ(info->version, "2.1.0-beta");
  EXPECT_EQ(info->width, 640);
  EXPECT_EQ(info->height, 480);
  EXPECT_EQ(info->createCommand, "CREATE_FULL");
  EXPECT_EQ(info->recvCommands, (std::vector<std::string>{"B", "A", "B"}));
  EXPECT_EQ(info->sendCommands, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(info->requires_, (std::vector<std::string>{"R"}));
  EXPECT_EQ(info->optionals, (std::vector<std::string>{"O1", "O2"}));

  const fs::path minimal = root_ / "Minimal";
  InstallVersion(minimal, "1.0", "{\"id\": \"Minimal\", \"path\": \"m.so\", \"version\": \"1\"}",
                 TestLibraries::Module(), "m.so");
  info = LoadPlugin(Wide(minimal));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->type, 0);
  EXPECT_EQ(info->width, 0);
  EXPECT_EQ(info->height, 0);
  EXPECT_TRUE(info->createCommand.empty());
  EXPECT_TRUE(info->recvCommands.empty());
  EXPECT_TRUE(info->sendCommands.empty());
  EXPECT_TRUE(info->requires_.empty());
  EXPECT_TRUE(info->optionals.empty());
}

TEST_F(CoreLoaderTest, SecondFolderWithTheSameIdIsNotLoaded) {
  const fs::path first = root_ / "First";
  const fs::path second = root_ / "Second";
  InstallVersion(first, "1.0", MakeDescriptor("Same", "a.so", "1.0"), TestLibraries::Module(),
                 "a.so");
  InstallVersion(second, "5.0", MakeDescriptor("Same", "b.so", "5.0"), TestLibraries::Module(),
                 "b.so");
  PluginInfo* info = Load(first);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Load(second), nullptr);
  EXPECT_EQ(LastAnnounced(), nullptr) << "the second library's RegisterModule ran";
  EXPECT_EQ(Load(first), nullptr) << "a loaded module loads again";
  EXPECT_EQ(FindPlugin("Same"), info);
  EXPECT_EQ(FindPlugin("same"), nullptr);
}

TEST_F(CoreLoaderTest, LibraryWithoutRegisterModuleStaysLoaded) {
  const fs::path folder = root_ / "NoEntry";
  InstallVersion(folder, "1.0", MakeDescriptor("NoEntry", "n.so", "1.0"),
                 TestLibraries::NoRegisterModule(), "n.so");
  EXPECT_EQ(LoadPlugin(Wide(folder)), nullptr);
  void* handle = dlopen((folder / "1.0" / "n.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  if (handle != nullptr) {
    dlclose(handle);  // Drops only the reference RTLD_NOLOAD added.
  }
}

// The module's own dependent library is found beside it through the module's $ORIGIN run-path,
// and only there: without the copy beside it, the module does not load.
TEST_F(CoreLoaderTest, DependentLibraryIsFoundBesideTheModule) {
  const std::string dependencyName = fs::path(TestLibraries::Dependency()).filename().string();
  for (bool dependencyBeside : {false, true}) {
    SCOPED_TRACE(dependencyBeside ? "dependency beside the module" : "dependency absent");
    ResetForTesting();
    const fs::path folder = root_ / (dependencyBeside ? "With" : "Without");
    InstallVersion(
        folder, "1.0.0",
        MakeDescriptor("Dependent", "lib\\libdependent.so", "1.0.0", {TEST_COMMAND_DEPENDENCY}),
        TestLibraries::DependentModule(), "lib/libdependent.so");
    if (dependencyBeside) {
      CopyLibrary(TestLibraries::Dependency(), folder / "1.0.0" / "lib" / dependencyName);
    }
    PluginInfo* info = LoadPlugin(Wide(folder));
    if (!dependencyBeside) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    CommandMessage message{};
    message.command = TEST_COMMAND_DEPENDENCY;
    SendHostCommand(&message);
    EXPECT_EQ(message.result, TEST_DEPENDENCY_VALUE);
  }
}

TEST_F(CoreLoaderTest, CommandNamedTwiceIsReceivedTwiceAfterEarlierReceivers) {
  RegisterHostCommand("X", RecordingHostHandler);
  ModuleHandle twice = InstallAndLoad("Twice", {"X", "Y", "X"});
  ModuleHandle once = InstallAndLoad("Once", {"X"});

  Recorder recorder;
  CommandMessage message{};
  message.command = "X";
  message.object = recorder.probe();
  message.sender = reinterpret_cast<ModuleHandle>(0x5eed);
  SendCommand(&message);
  EXPECT_EQ(recorder.ReceiversOf("X"),
            (std::vector<ModuleHandle>{HostHandle(), twice, twice, once}));
}

TEST_F(CoreLoaderTest, ModuleMaySendFromRegisterModuleButReceivesNothingYet) {
  // The announcement a module sends from RegisterModule reaches this host handler, which
  // broadcasts a command the module is about to receive.
  static Recorder* recorder = nullptr;
  Recorder local;
  recorder = &local;
  ResetForTesting();
  RegisterHostCommand(TEST_COMMAND_REGISTERED, [](CommandMessage* announcement) {
    CommandMessage ping{};
    ping.command = "PING";
    ping.object = recorder->probe();
    SendHostCommand(&ping);
    recorder->probe()->record(recorder, announcement->sender, announcement);
  });
  const fs::path folder = root_ / "Early";
  InstallVersion(folder, "1.0", MakeDescriptor("Early", "e.so", "1.0", {"PING"}),
                 TestLibraries::Module(), "e.so");
  ASSERT_NE(LoadPlugin(Wide(folder)), nullptr);
  const auto deliveries = local.Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].command, TEST_COMMAND_REGISTERED);
  const ModuleHandle module = deliveries[0].receiver;

  CommandMessage ping{};
  ping.command = "PING";
  ping.object = local.probe();
  SendHostCommand(&ping);
  EXPECT_EQ(local.ReceiversOf("PING"), (std::vector<ModuleHandle>{module}));
  recorder = nullptr;
}

TEST_F(CoreLoaderTest, ModuleWithoutReceiveEntryIsSkipped) {
  const fs::path folder = root_ / "Mute";
  InstallVersion(folder, "1.0", MakeDescriptor("Mute", "m.so", "1.0", {"X"}),
                 TestLibraries::NoReceiveModule(), "m.so");
  ModuleHandle mute = nullptr;
  ASSERT_NE(Load(folder, &mute), nullptr);
  ModuleHandle after = InstallAndLoad("After", {"X"});

  Recorder recorder;
  CommandMessage broadcast{};
  broadcast.command = "X";
  broadcast.object = recorder.probe();
  SendHostCommand(&broadcast);
  EXPECT_EQ(recorder.ReceiversOf("X"), (std::vector<ModuleHandle>{after}));

  CommandMessage targeted{};
  targeted.command = "X";
  targeted.object = recorder.probe();
  targeted.target = mute;
  SendHostCommand(&targeted);
  EXPECT_EQ(recorder.ReceiversOf("X").size(), 1u);
}

TEST_F(CoreLoaderTest, HostRecordReplacesAnEntryUnderItsId) {
  EXPECT_EQ(FindPlugin("Product"), nullptr);
  PluginInfo* first = AddHostPlugin("Product");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, 2);
  EXPECT_EQ(first->id, "Product");
  EXPECT_TRUE(first->path.empty());
  EXPECT_TRUE(first->recvCommands.empty());
  EXPECT_EQ(FindPlugin("Product"), first);

  PluginInfo* second = AddHostPlugin("Product");
  EXPECT_NE(second, first);
  EXPECT_EQ(FindPlugin("Product"), second);

  // A module with the host's id is then not loaded.
  const fs::path folder = root_ / "Impostor";
  InstallVersion(folder, "1.0", MakeDescriptor("Product", "p.so", "1.0"), TestLibraries::Module(),
                 "p.so");
  EXPECT_EQ(LoadPlugin(Wide(folder)), nullptr);
  EXPECT_EQ(FindPlugin("Product"), second);
}

}  // namespace
}  // namespace ostrevan::testing
