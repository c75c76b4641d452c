// The preferences file of a program started without a host settings file.
#include "shell/preferences_file.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace ostrevan::shell {
namespace {

TEST(PreferencesFile, InsideAndOutsideTheBrandFolder) {
  const std::string appData = "/home/u/.config/";
  const std::string marker = appData + "Tarvolin/";
  struct Case {
    const char* name;
    std::string install;
    bool recommendExists;
    std::string expected;
  };
  const Case cases[] = {
      {"below the marker, Recommend present", marker + "Suite/Apps/Tool/", true,
       marker + "Suite/Preferences-Recommend.json"},
      {"below the marker, Recommend absent", marker + "Suite/Apps/Tool/", false,
       marker + "Suite/Preferences.json"},
      {"right below the marker", marker + "Suite/", false, marker + "Suite/Preferences.json"},
      {"outside the marker", "/opt/tarvolin/Suite/Apps/Tool/", true, ""},
      {"another brand", appData + "Other/Suite/Apps/", true, ""},
      {"letter case counts", appData + "tarvolin/Suite/Apps/", false, ""},
      {"the marker itself", marker, false, ""},
      {"one character below the marker", marker + "S", false, ""},
      {"one folder of one letter", marker + "S/", false, marker + "S/Preferences.json"},
      {"no separator after the marker", marker + "Suite", false, ""},
      // A separator right at the marker's end does not count: the search starts one further.
      {"doubled separator", marker + "/Suite/Apps/", false, marker + "/Suite/Preferences.json"},
      // The marker found further in: the index still counts from the start of the install
      // folder, so the prefix ends wherever the first separator past that index is.
      {"marker not at the start", "/x" + marker + "Suite/Apps/", false,
       "/x" + marker + "Preferences.json"},
  };
  for (const Case& c : cases) {
    std::set<std::string> asked;
    const std::string result = PreferencesFile(c.install, appData, [&](const std::string& path) {
      asked.insert(path);
      return c.recommendExists && path.ends_with("/Preferences-Recommend.json");
    });
    EXPECT_EQ(result, c.expected) << c.name;
    for (const std::string& path : asked)
      EXPECT_TRUE(path.ends_with("Preferences-Recommend.json")) << c.name << ": " << path;
  }
}

}  // namespace
}  // namespace ostrevan::shell
