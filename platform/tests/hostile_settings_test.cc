// Settings files made by someone else: a set is created only from a readable object document,
// reading never crashes or hangs, and the getters answer their defaults for values of the wrong
// kind.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "marrow/user_defaults.h"
#include "marrow/utility_string.h"

namespace {

namespace fs = std::filesystem;

class HostileSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("marrow-hostile-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    BASUserDefaults::DestroyAll();
    fs::remove_all(folder_);
  }
  std::wstring Write(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return Wide(name);
  }
  std::wstring Wide(const std::string& name) {
    return BASUtilityString::ToWide((folder_ / name).string());
  }
  fs::path folder_;
};

constexpr char kNulInside[] = "{\"a\": \"x\0y\"}";

TEST_F(HostileSettingsTest, OnlyReadableObjectDocumentsMakeASet) {
  std::string deepObjects;
  for (int i = 0; i < 100000; ++i)
    deepObjects += "{\"a\":";
  struct Case {
    const char* name;
    std::string content;
    bool loads;
  };
  const Case cases[] = {
      {"deeply nested arrays", std::string(100000, '['), false},
      {"deeply nested arrays, closed", std::string(100000, '[') + std::string(100000, ']'), false},
      {"deeply nested objects", deepObjects, false},
      {"NUL inside a string", std::string(kNulInside, sizeof(kNulInside) - 1), false},
      {"NUL bytes only", std::string(64, '\0'), false},
      {"truncated", "{\"url\": {\"help\": \"https://", false},
      {"number root", "12", false},
      {"invalid UTF-8 outside strings", "{\xC3\x28: 1}", false},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false},
      {"huge but valid", "{\"big\": \"" + std::string(10 * 1024 * 1024, 'b') + "\", \"n\": 7}",
       true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "set" + std::to_string(index++);
    const std::wstring path = Write(name + ".json", c.content);
    EXPECT_EQ(BASUserDefaults::InitUserDefaults(name.c_str(), path.c_str()), c.loads);
    EXPECT_EQ(BASUserDefaults::GetUserDefaults(name.c_str()) != nullptr, c.loads);
  }
  BASUserDefaults* huge =
      BASUserDefaults::GetUserDefaults(("set" + std::to_string(index - 1)).c_str());
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(std::string(huge->GetString("big")).size(), 10u * 1024 * 1024);
  EXPECT_EQ(huge->GetInt("n"), 7);
}

TEST_F(HostileSettingsTest, PathsThatAreNoFileMakeNoSet) {
  fs::create_directories(folder_ / "folder.json");
  fs::create_symlink(folder_ / "loop.json", folder_ / "loop.json");
  fs::create_symlink(folder_ / "missing.json", folder_ / "dangling.json");
  for (const char* name : {"folder.json", "loop.json", "dangling.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(BASUserDefaults::InitUserDefaults(name, Wide(name).c_str()));
    EXPECT_EQ(BASUserDefaults::GetUserDefaults(name), nullptr);
  }
}

// Values of the wrong kind and crafted texts: the getters give their defaults or the text as it
// is, and a set written back reads again with the same values.
TEST_F(HostileSettingsTest, WrongKindsGiveDefaultsAndSurviveAWriteBack) {
  const std::wstring path = Write("values.json", R"({
      "DPI": "96", "language": ["en"], "url:help": {"href": "x"}, "color:title:background": "#12",
      "font:gdiplus:16:bold": 1e308, "quote": "a\"b\\c\u0001\u001f", "huge": 1e400x })");
  EXPECT_FALSE(BASUserDefaults::InitUserDefaults("values", path.c_str()));

  const std::wstring good = Write("good.json", R"({
      "DPI": "96", "language": ["en"], "url:help": {"href": "x"}, "color:title:background": "#12",
      "font:gdiplus:16:bold": 1e308, "quote": "a\"b\\c\u0001\u001f", "minimum": -2147483649 })");
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("good", good.c_str()));
  BASUserDefaults* set = BASUserDefaults::GetUserDefaults("good");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetInt("DPI"), 0);
  EXPECT_STREQ(set->GetString("language"), "");
  EXPECT_STREQ(set->GetString("url:help"), "");
  EXPECT_EQ(set->GetRGB("color:title:background"), 0u);
  EXPECT_EQ(set->GetInt("font:gdiplus:16:bold"), 0);
  EXPECT_EQ(set->GetInt("minimum"), 0);
  EXPECT_STREQ(set->GetString("quote"), "a\"b\\c\x01\x1f");

  ASSERT_TRUE(set->WriteAll());
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("again", good.c_str()));
  BASUserDefaults* again = BASUserDefaults::GetUserDefaults("again");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->GetString("quote"), "a\"b\\c\x01\x1f");
  EXPECT_STREQ(again->GetString("DPI"), "96");
}

}  // namespace
