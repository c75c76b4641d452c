// The loader and the manifest pass under descriptors and manifests made by someone else: each
// bad candidate is skipped with one ERROR line, the good version beside it still loads, and
// nothing crashes or hangs.
#include <string>
#include <vector>

#include "host_fixture.h"
#include "marrow/user_defaults.h"
#include "module_fixture.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/manifest.h"
#include "ostrevan/plugin_loader.h"
#include "plugin_loader_internal.h"

namespace ostrevan::testing {
namespace {

class CoreHostileDescriptorTest : public CoreTest {};

constexpr char kNulInsideId[] =
    "{\"id\": \"Ca\0se\", \"path\": \"lib.so\", \"version\": \"2.0.0\"}";

TEST_F(CoreHostileDescriptorTest, BadNewestDescriptorFallsBackToTheGoodVersion) {
  const std::string huge(10 * 1024 * 1024, 'p');
  const std::string good = MakeDescriptor("Case", "lib.so", "2.0.0", {"X"});
  struct Case {
    const char* name;
    std::string descriptor;  // of version 2.0.0
    const char* loaded;      // the version that must load
    const char* errorText;   // text in the one ERROR line (kParserMessage: the parser's own);
                             // null: no ERROR line
  };
  const Case cases[] = {
      {"empty file", "", "1.0.0", kParserMessage},
      {"only white space", "  \n\t ", "1.0.0", kParserMessage},
      {"truncated", good.substr(0, good.size() / 2), "1.0.0", kParserMessage},
      // Descriptors are read only up to a bound: beyond it nothing is parsed.
      {"huge and unterminated", "{\"id\": \"Case\", \"pad\": \"" + huge, "1.0.0", "larger than"},
      {"huge but valid",
       MakeDescriptor("Case", "lib.so", "2.0.0", {}, ", \"pad\": \"" + huge + "\""), "1.0.0",
       "larger than"},
      {"valid and exactly at the size bound",
       MakePaddedDescriptor("Case", "lib.so", "2.0.0", {}, internal::kMaxDescriptorBytes), "2.0.0",
       nullptr},
      {"large, unterminated, within the size bound",
       "{\"id\": \"Case\", \"pad\": \"" + std::string(internal::kMaxDescriptorBytes - 100, 'p'),
       "1.0.0", kParserMessage},
      {"array root", "[" + good + "]", "1.0.0", "not a JSON object"},
      {"string root", "\"Case\"", "1.0.0", "not a JSON object"},
      {"id is a number", "{\"id\": 5, \"path\": \"lib.so\", \"version\": \"2.0.0\"}", "1.0.0",
       "\"id\""},
      {"path is an object", "{\"id\": \"Case\", \"path\": {}, \"version\": \"2.0.0\"}", "1.0.0",
       "\"path\""},
      {"command-recv is a string",
       "{\"id\": \"Case\", \"path\": \"lib.so\", \"version\": \"2.0.0\", \"command-recv\": \"X\"}",
       "1.0.0", "\"command-recv\""},
      {"command-recv holds an object",
       "{\"id\": \"Case\", \"path\": \"lib.so\", \"version\": \"2.0.0\", \"command-recv\": [{}]}",
       "1.0.0", "\"command-recv\""},
      {"width too large", MakeDescriptor("Case", "lib.so", "2.0.0", {}, ", \"width\": 1e400"),
       "1.0.0", kParserMessage},
      {"invalid UTF-8 outside strings", "{\xC3\x28: 1}", "1.0.0", kParserMessage},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "1.0.0", kParserMessage},
      {"deeply nested", std::string(100000, '['), "1.0.0", kParserMessage},
      {"deeply nested objects",
       [] {
         std::string text;
         for (int i = 0; i < 100000; ++i)
           text += "{\"a\":";
         return text;
       }(),
       "1.0.0", kParserMessage},
      {"NUL inside the id", std::string(kNulInsideId, sizeof(kNulInsideId) - 1), "1.0.0",
       kParserMessage},
      {"path leaves the version folder",
       MakeDescriptor("Case", "..\\1.0.0\\lib.so", "2.0.0", {"X"}), "1.0.0", "\"path\""},
      {"path with a .. in the middle", MakeDescriptor("Case", "sub/../../1.0.0/lib.so", "2.0.0"),
       "1.0.0", "\"path\""},
      {"empty path", MakeDescriptor("Case", "", "2.0.0"), "1.0.0", nullptr},
      {"path with quotes and control characters",
       "{\"id\": \"Case\", \"path\": \"li\\\"b\\n\\u0001.so\", \"version\": \"2.0.0\"}", "1.0.0",
       nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    const fs::path moduleFolder = root_ / std::to_string(index++);
    InstallVersion(moduleFolder, "1.0.0", MakeDescriptor("Case", "lib.so", "1.0.0", {"X"}),
                   TestLibraries::Module(), "lib.so");
    InstallVersion(moduleFolder, "2.0.0", c.descriptor, TestLibraries::Module(), "lib.so");

    ErrorLineSink errors;
    PluginInfo* info = LoadPlugin(Wide(moduleFolder));
    const std::vector<std::string> lines = errors.Lines();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, c.loaded);
    EXPECT_EQ(info->path, (moduleFolder / c.loaded / "lib.so").string());
    EXPECT_EQ(FindPlugin("Case"), info);
    if (c.errorText == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      const std::string expected =
          c.errorText == kParserMessage ? ParserMessage(c.descriptor) : c.errorText;
      ASSERT_FALSE(expected.empty()) << "the descriptor parses";
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find((moduleFolder / "2.0.0" / "plugin.load").string()), std::string::npos)
          << lines[0];
      EXPECT_LT(lines[0].size(), 2000u) << "the ERROR line repeats the descriptor";
    }
  }
}

// A library path that leaves the module folder is not loaded even when it names a real module
// library: an absolute path, or one that climbs out through "..".
TEST_F(CoreHostileDescriptorTest, PathOutsideTheVersionFolderIsNotLoaded) {
  const fs::path elsewhere = root_ / "elsewhere" / "libelse.so";
  CopyLibrary(TestLibraries::Module(), elsewhere);
  const std::string paths[] = {elsewhere.string(), "../../elsewhere/libelse.so",
                               "..\\..\\elsewhere\\libelse.so"};
  int index = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ResetForTesting();
    const fs::path moduleFolder = root_ / ("m" + std::to_string(index++));
    InstallVersion(moduleFolder, "1.0.0", MakeDescriptor("Away", path, "1.0.0"), "", "");
    ErrorLineSink errors;
    EXPECT_EQ(LoadPlugin(Wide(moduleFolder)), nullptr);
    EXPECT_EQ(FindPlugin("Away"), nullptr);
    EXPECT_EQ(errors.Lines().size(), 1u);
  }
}

// ---- The manifest pass -----------------------------------------------------------------------

class CoreHostileManifestTest : public HostServicesTest {};

// Manifests whose module list is malformed: the pass neither crashes nor loads anything it was
// not asked to; entries that are usable still load.
TEST_F(CoreHostileManifestTest, MalformedModuleListsLoadOnlyUsableEntries) {
  const std::string huge(10 * 1024 * 1024, 'n');
  struct Case {
    const char* name;
    std::string application;  // the "application" member's value
    bool alphaLoads;
  };
  const Case cases[] = {
      {"modules is a string", "{\"modules\": \"Alpha\"}", false},
      {"modules is an object", "{\"modules\": {\"windows:name\": \"Alpha\"}}", false},
      {"application is an array", "[{\"modules\": [{\"windows:name\": \"Alpha\"}]}]", false},
      {"entries of the wrong types",
       "{\"modules\": [1, null, \"Alpha\", [], {\"windows:name\": 5}, {\"windows:name\": "
       "\"Alpha\"}]}",
       true},
      {"names that are no module folder",
       "{\"modules\": [{\"windows:name\": \"/\"}, {\"windows:name\": \"..\"},"
       " {\"windows:name\": \".\"}, {\"windows:name\": \"\"}]}",
       false},
      {"names with quotes, control characters and a huge one",
       "{\"modules\": [{\"windows:name\": \"Al\\\"pha\\u0001\"}, {\"windows:name\": \"" + huge +
           "\"}, {\"windows:name\": \"Alpha\"}]}",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    BASUserDefaults::DestroyAll();
    fs::remove_all(root_ / "plugins");
    InstallModule("Alpha", {"TEST_PING"});
    UseManifest("{\"windows::version\": 1, \"application\": " + c.application + "}");
    EXPECT_TRUE(LoadManifestModules());
    EXPECT_EQ(FindPlugin("Alpha") != nullptr, c.alphaLoads);
    EXPECT_NE(FindPlugin("Product"), nullptr);
  }
}

// Manifest files that are no usable settings set: no set, and the pass loads nothing.
TEST_F(CoreHostileManifestTest, UnreadableManifestFilesLoadNothing) {
  const std::string listing = ManifestListing({"Alpha"});
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"empty", ""},
      {"truncated", "{\"manifest\": " + listing.substr(0, listing.size() / 2)},
      {"deeply nested", std::string(100000, '[')},
      {"array root", "[{\"manifest\": " + listing + "}]"},
      {"NUL before the end", std::string("{\"manifest\"\0", 12) + ": " + listing + "}"},
      {"invalid UTF-8 outside strings", "{\xC3\x28: 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    BASUserDefaults::DestroyAll();
    fs::remove_all(root_ / "plugins");
    InstallModule("Alpha", {"TEST_PING"});
    const fs::path file = root_ / "ApplicationManifest.json";
    WriteFile(file, c.file);
    EXPECT_FALSE(BASUserDefaults::InitUserDefaults("ApplicationManifest", Wide(file).c_str()));
    EXPECT_EQ(BASUserDefaults::GetUserDefaults("ApplicationManifest"), nullptr);
    EXPECT_FALSE(LoadManifestModules());
    EXPECT_EQ(FindPlugin("Alpha"), nullptr);
  }
}

}  // namespace
}  // namespace ostrevan::testing
