// The system-information text: os-release and meminfo readings and the JSON members' order.
#include "marrow/system_info.h"

#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "marrow/utility_sys.h"

namespace {

// Each case feeds an os-release text to PrettyNameOf, and the expected values set the parsing
// rules: single or double quotes are stripped; backslash escapes for a quote, a backslash and a
// dollar are undone, but \n is left as two characters; a trailing CR is dropped; and the last
// PRETTY_NAME wins. An unterminated quote, a commented or indented line, a longer key that merely
// ends in PRETTY_NAME, an empty value and an empty text all give "".
TEST(SystemInfo, PrettyNameOfOsReleaseTexts) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nPRETTY_NAME='Fedora Linux 39'\n", "Fedora Linux 39"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"Quoted \\\"x\\\" \\\\ \\$HOME \\n\"\n", "Quoted \"x\" \\ $HOME \\n"},
      {"PRETTY_NAME=\"CRLF file\"\r\n", "CRLF file"},
      {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "second"},  // the last one wins
      {"PRETTY_NAME=\"unterminated\nID=x\n", ""},
      {"# PRETTY_NAME=\"comment\"\n  PRETTY_NAME=\"indented\"\n", ""},
      {"MY_PRETTY_NAME=\"other key\"\n", ""},
      {"PRETTY_NAME=\n", ""},
      {"", ""},
      {"PRETTY_NAME=\"no newline at end\"", "no newline at end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASSystemInfo::PrettyNameOf(c.text), c.expected) << c.text;
  }
}

// SystemText joins the two parts as "pretty (release)". When either part is empty it gives just
// the other one, and two empty parts give "".
TEST(SystemInfo, SystemTextFromWhatIsKnown) {
  struct Case {
    const char* pretty;
    const char* release;
    std::string expected;
  };
  const Case cases[] = {
      {"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64",
       "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"},
      {"Debian GNU/Linux 12 (bookworm)", "", "Debian GNU/Linux 12 (bookworm)"},
      {"", "6.1.0-18-amd64", "6.1.0-18-amd64"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASSystemInfo::SystemText(c.pretty, c.release), c.expected)
        << c.pretty << " / " << c.release;
  }
}

// ReadMemInfo turns kB counts into bytes by multiplying by 1024. The available figure comes only
// from MemAvailable. A line in another unit, a non-number, or a count whose byte value passes the
// 64-bit range gives 0. For example, 18014398509481984 kB is 2^54, and times 1024 that is 2^64,
// one past the range, while one less still fits.
TEST(SystemInfo, MemoryFiguresFromMeminfoInBytes) {
  struct Case {
    const char* text;
    uint64_t available;
    uint64_t total;
  };
  const Case cases[] = {
      {"MemTotal:       16318412 kB\nMemFree:         1234567 kB\n"
       "MemAvailable:    8000000 kB\nBuffers:  1 kB\n",
       8000000ull * 1024, 16318412ull * 1024},
      // MemFree is not the available memory: without MemAvailable the figure is unknown.
      {"MemTotal: 1000 kB\nMemFree: 500 kB\n", 0, 1000 * 1024},
      {"MemTotal: 1000 MB\nMemAvailable: x kB\n", 0, 0},
      {"MemTotal: 18014398509481984 kB\n", 0, 0},  // would overflow in bytes
      {"MemTotal: 18014398509481983 kB\n", 0, 18014398509481983ull * 1024},
      {"MemTotal:1 kB\r\nMemAvailable:    2 kB", 2048, 1024},
      {"", 0, 0},
  };
  // Both outputs start at 99, so every case, the empty text included, also proves that ReadMemInfo
  // writes both outputs, even when it writes zero.
  for (const Case& c : cases) {
    uint64_t available = 99;
    uint64_t total = 99;
    BASSystemInfo::ReadMemInfo(c.text, &available, &total);
    EXPECT_EQ(available, c.available) << c.text;
    EXPECT_EQ(total, c.total) << c.text;
  }
}

// ToJson must emit Product, Version, System, FreeMemSize and TotalMemSize in that order. A null
// product or version becomes "", quotes and backslashes in the system name are escaped, and the
// memory figures print as unsigned 64-bit, so 2^64-1 does not come out negative.
TEST(SystemInfo, JsonTextHasTheMembersInOrder) {
  struct Case {
    const char* product;
    const char* version;
    BASSystemInfo info;
    std::string expected;
  };
  const Case cases[] = {
      {"Tarvolin Ostrevan",
       "2.0.26",
       {.system = "Debian GNU/Linux 12 (bookworm) (6.1.0)",
        .freeMemBytes = 8192000000,
        .totalMemBytes = 16710053888},
       R"j({"Product":"Tarvolin Ostrevan","Version":"2.0.26",)j"
       R"j("System":"Debian GNU/Linux 12 (bookworm) (6.1.0)",)j"
       R"j("FreeMemSize":8192000000,"TotalMemSize":16710053888})j"},
      {"Tarvolin Ostrevan",
       "2.0.26",
       {},
       R"j({"Product":"Tarvolin Ostrevan","Version":"2.0.26","System":"",)j"
       R"j("FreeMemSize":0,"TotalMemSize":0})j"},
      // Above the signed 64-bit range, and a system name that needs escapes.
      {nullptr,
       nullptr,
       {.system = "say \"hi\"\\", .freeMemBytes = 18446744073709551615ull, .totalMemBytes = 1},
       R"j({"Product":"","Version":"","System":"say \"hi\"\\",)j"
       R"j("FreeMemSize":18446744073709551615,"TotalMemSize":1})j"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASSystemInfo::ToJson(c.product, c.version, c.info), c.expected);
  }
}

// On the running machine only relations can be checked: a non-empty system name, a positive total,
// free memory not above the total, and ToJson output that parses back to the same System string.
TEST(SystemInfo, CollectedFromThisMachine) {
  // Linux always has a kernel release and /proc/meminfo; the figures themselves vary.
  const BASSystemInfo info = BASUtilitySys::GetSystemInfo();
  EXPECT_FALSE(info.system.empty());
  EXPECT_GT(info.totalMemBytes, 0u);
  EXPECT_LE(info.freeMemBytes, info.totalMemBytes);
  rapidjson::Document parsed;
  parsed.Parse(BASSystemInfo::ToJson("P", "V", info).c_str());
  ASSERT_FALSE(parsed.HasParseError());
  EXPECT_STREQ(parsed["System"].GetString(), info.system.c_str());
}

}  // namespace
