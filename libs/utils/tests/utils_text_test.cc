// Text, name and regular-expression helpers of Utils.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "gantlet/utils.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using RawText = std::unique_ptr<char, FreeDeleter>;

// Null-safe view of a raw result for comparisons.
std::string Str(const char* text) {
  return text != nullptr ? text : "<null>";
}

TEST(UtilsNames, GetFileName) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\a\\b.txt", "b.txt"}, {"b.txt", "b.txt"}, {nullptr, ""}, {"/x/y/z.db", "z.db"},
      {"dir\\sub/f.c", "f.c"},   {"/x/y/", ""},      {"", ""},      {"\\", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::GetFileName(c.path), c.expected) << Str(c.path);
  }
}

TEST(UtilsNames, GetFileNameWithoutExt) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"IMG-1.jpg", "IMG-1"}, {".hidden", ""},           {"noext", "noext"},
      {"a.tar.gz", "a.tar"},  {"dir.d/file", "dir"},     {"dir.d/f.x", "dir.d/f"},
      {nullptr, ""},          {"trailing.", "trailing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::GetFileNameWithoutExt(c.name), c.expected) << Str(c.name);
  }
}

TEST(UtilsNames, GetFilePostfixPointsIntoTheArgument) {
  const char name[] = "a.tar.GZ";
  const char* postfix = Utils::GetFilePostfix(name);
  EXPECT_EQ(postfix, name + 6);
  EXPECT_STREQ(postfix, "GZ");

  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"noext", ""}, {"x.", ""}, {".bashrc", "bashrc"}, {"v1.2/readme", "2/readme"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(Utils::GetFilePostfix(c.name), c.expected) << c.name;
  }
}

TEST(UtilsNames, PathSeparatorIsOneNativeCharacter) {
  EXPECT_STREQ(Utils::GetPathSeperatorLine(), "/");
  EXPECT_STREQ(Utils::GetPathSeperatorLineW(), L"/");
}

TEST(UtilsNames, GetParentDirKeepsTheSeparator) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"/x/y.png", L"/x/"},
      {L"y.png", L"y.png"},
      {L"/", L"/"},
      {L"/a/b/", L"/a/b/"},
      {nullptr, L""},
      // Only the native separator splits a local path.
      {L"C:\\x\\y.png", L"C:\\x\\y.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::GetParentDir(c.path), c.expected);
  }
}

TEST(UtilsNames, ConcatFilePath) {
  struct Case {
    const char* a;
    const char* b;
    const char* expected;
  } cases[] = {
      {"/sdcard/WhatsApp", "Media", "/sdcard/WhatsApp/Media"},
      {"/sdcard/", "Media", "/sdcard/Media"},
      {"noslash", "x", "noslashx"},
      {"", "x", "x"},
      {nullptr, "x", "x"},
      {"/a", nullptr, "/a/"},
  };
  for (const Case& c : cases) {
    RawText joined(Utils::ConcatFilePath(c.a, c.b));
    EXPECT_EQ(Str(joined.get()), c.expected) << Str(c.a) << " + " << Str(c.b);
  }
}

TEST(UtilsText, StartWithAndEndWith) {
  struct Case {
    const char* text;
    const char* affix;
    bool starts;
    bool ends;
  } cases[] = {
      {"msgstore.db.crypt15", "msgstore", true, false},
      {"msgstore.db.crypt15", ".crypt15", false, true},
      {"abc", "", true, true},
      {"abc", nullptr, false, false},
      {"", "", true, true},
      {"ab", "abc", false, false},
      {"abc", "abc", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::StartWith(c.text, c.affix), c.starts) << c.text << " / " << Str(c.affix);
    EXPECT_EQ(Utils::EndWith(c.text, c.affix), c.ends) << c.text << " / " << Str(c.affix);
  }
}

TEST(UtilsText, Utf8AndWideRoundTrip) {
  const char* utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE4\xB8\xAD \xF0\x9F\x98\x80";  // "Grüße 中 😀"
  const std::wstring wide = Utils::ConvertUtf8ToUnicode(utf8);
  EXPECT_EQ(wide, L"Gr\u00FC\u00DFe \u4E2D \U0001F600");
  EXPECT_EQ(Utils::ConvertUnicodeToUtf8(wide.c_str()), utf8);
  EXPECT_EQ(Utils::ConvertUtf8ToUnicode(nullptr), L"");
  EXPECT_EQ(Utils::ConvertUnicodeToUtf8(nullptr), "");
  EXPECT_EQ(Utils::ConvertUtf8ToUnicode(""), L"");
}

TEST(UtilsText, ConcatStrAndReplaceChar) {
  RawText joined(Utils::ConcatStr("ab", "cd"));
  EXPECT_STREQ(joined.get(), "abcd");
  RawText withNull(Utils::ConcatStr(nullptr, "cd"));
  EXPECT_STREQ(withNull.get(), "cd");

  RawText replaced(Utils::ConcatStr(nullptr, nullptr));
  EXPECT_STREQ(replaced.get(), "");

  // The new character is the second argument, the old one the third.
  RawText slashes(Utils::ReplaceChar("a\\b\\c", '/', '\\'));
  EXPECT_STREQ(slashes.get(), "a/b/c");
  RawText untouched(Utils::ReplaceChar("abc", '/', '\\'));
  EXPECT_STREQ(untouched.get(), "abc");
  EXPECT_EQ(Utils::ReplaceChar(nullptr, 'a', 'b'), nullptr);
}

TEST(UtilsText, ReplaceStr) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
    int count;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b+c", 2},
      {"aaa", "aa", "b", "ba", 1},
      // `to` containing `from`: scanning resumes after the insertion, so this terminates.
      {"aXa", "a", "aa", "aaXaa", 2},
      {"abc", "x", "y", "abc", 0},
      {"abab", "ab", "", "", 2},
      // An empty `from` replaces nothing instead of looping forever.
      {"abc", "", "z", "abc", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(Utils::ReplaceStr(text, c.from, c.to), c.count) << c.text << " " << c.from;
    EXPECT_EQ(text, c.expected) << c.text << " " << c.from;
  }
}

TEST(UtilsText, DeleteDelims) {
  struct Case {
    const char* text;
    const char* delims;
    const char* joiner;
    const char* expected;  // null: no result
  } cases[] = {
      {"  a  b c ", " ", "_", "a_b_c"}, {"a, b;;c", ",; ", nullptr, "abc"},
      {",,,", ",", "-", nullptr},       {"", ",", "-", nullptr},
      {nullptr, ",", "-", nullptr},     {"abc", nullptr, "-", "abc"},
      {"x\ty\n", "\t\n", ", ", "x, y"},
  };
  for (const Case& c : cases) {
    RawText result(Utils::DeleteDelims(c.text, c.delims, c.joiner));
    if (c.expected == nullptr) {
      EXPECT_EQ(result, nullptr) << Str(c.text);
    } else {
      EXPECT_EQ(Str(result.get()), c.expected) << Str(c.text);
    }
  }
}

TEST(UtilsText, SplitWithFlag) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {"", {}},
      {",", {""}},
      {",a", {"", "a"}},
      {"abc", {"abc"}},
      {"a,,", {"a", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out = {"kept"};
    Utils::SplitWithFlag(c.text, ',', out);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected) << '"' << c.text << '"';
  }
}

TEST(UtilsText, LeadingNumbers) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"42abc", 42},
      {"  -7", -7},
      {"+3", 3},
      {"abc", 0},
      {"2147483647", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::GetZeroIntIsNull(c.text), c.expected) << Str(c.text);
    EXPECT_EQ(Utils::GetZeroLongIsNull(c.text), c.expected) << Str(c.text);
  }
  EXPECT_EQ(Utils::GetEmptyStringIsNull(nullptr), "");
  EXPECT_EQ(Utils::GetEmptyStringIsNull(""), "");
  EXPECT_EQ(Utils::GetEmptyStringIsNull("x y"), "x y");
}

TEST(UtilsText, CharacterClasses) {
  for (int i = -128; i < 128; ++i) {
    const char c = static_cast<char>(i);
    const bool space = c == '\t' || c == '\r' || c == ' ';
    EXPECT_EQ(Utils::IsSpace(c), space ? 1 : 0) << i;
    const bool phone = (c >= '0' && c <= '9') || std::strchr("#*+,;", c) != nullptr;
    EXPECT_EQ(Utils::isNotPhoneNumberChar(c), (phone && c != '\0') ? 0 : 1) << i;
  }

  struct Case {
    const char* text;
    char separator;
    bool expected;
  } cases[] = {
      {"0123456789", '-', true}, {"+49-170", '-', false}, {"49-170-1", '-', true}, {"", '-', true},
      {"12 34", '-', false},     {nullptr, '-', false},   {"12a", '-', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::IsPhoneFormat(c.text, c.separator), c.expected) << Str(c.text);
  }
}

TEST(UtilsText, MemMem) {
  const char buffer[] = {'a', '\0', 'b', 'c', '\0', 'b', 'c', 'd'};
  const char needle[] = {'\0', 'b', 'c', 'd'};
  EXPECT_EQ(Utils::MemMem(buffer, sizeof(buffer), needle, 4), buffer + 4);
  EXPECT_EQ(Utils::MemMem(buffer, sizeof(buffer), "bc", 2), buffer + 2);
  EXPECT_EQ(Utils::MemMem(buffer, sizeof(buffer), "bd", 2), nullptr);
  EXPECT_EQ(Utils::MemMem(buffer, sizeof(buffer), "bc", 0), nullptr);
  EXPECT_EQ(Utils::MemMem(buffer, 0, "bc", 2), nullptr);
  EXPECT_EQ(Utils::MemMem(buffer, 3, "a\0bc", 4), nullptr);  // needle longer than the buffer
  EXPECT_EQ(Utils::MemMem(buffer, sizeof(buffer), buffer, sizeof(buffer)), buffer);
  // The match must lie completely inside the given length.
  EXPECT_EQ(Utils::MemMem(buffer, 7, "bcd", 3), nullptr);
}

TEST(UtilsText, ColorHexToRGB) {
  struct Case {
    const char* text;
    std::tuple<int, int, int> expected;
  } cases[] = {
      {"#ff8000", {255, 128, 0}},
      {"0A0b0C", {10, 11, 12}},
      {"#fff", {0, 0, 0}},
      {"ff80001", {0, 0, 0}},
      {nullptr, {0, 0, 0}},
      {"", {0, 0, 0}},
      {"#", {0, 0, 0}},
      // Like std::stoi, a pair stops at its first non-hexadecimal character.
      {"1g2h3z", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::ColorHexToRGB(c.text), c.expected) << Str(c.text);
  }

  const char* invalid[] = {"#gg0000", "00zz00", "0000-1", "## 1234"};
  for (const char* text : invalid) {
    try {
      Utils::ColorHexToRGB(text);
      ADD_FAILURE() << text << " did not throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoi argument") << text;
    }
  }
}

TEST(UtilsText, Base64Decode) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"AP8A", std::string("\x00\xff\x00", 3)},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zm9v\r\nYmFy", "foobar"},  // line breaks are ignored
      // Invalid: wrong length, bad characters, misplaced padding.
      {"Zm9", ""},
      {"Zm9v!", ""},
      {"Z===", ""},
      {"Zg==Zm9v", ""},
      {"Zm=v", ""},
      {"Zm-v", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::Base64Decode(c.text, std::strlen(c.text)), c.expected) << c.text;
  }
  // Only `length` bytes are read, so the text need not end with a NUL.
  EXPECT_EQ(Utils::Base64Decode("Zm9vYmFy", 4), "foo");
  EXPECT_EQ(Utils::Base64Decode(nullptr, 4), "");
}

TEST(UtilsText, CalcFileIDIsSha1OfTheJoinedText) {
  // sha1("a-b") and sha1("-"), computed with sha1sum.
  EXPECT_EQ(Utils::CalcFileID("a", "b"), "34fafddda8f42376094beb762e514a67b6f019e7");
  EXPECT_EQ(Utils::CalcFileID(nullptr, nullptr), "3bc15c8aae3e4124dd409035f32ea2fd6835efc9");
}

TEST(UtilsText, GenerateLowerUuid) {
  const std::wregex form(L"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::wstring> seen;
  for (int i = 0; i < 64; ++i) {
    const std::wstring uuid = Utils::GenerateLowerUuid();
    EXPECT_TRUE(std::regex_match(uuid, form)) << Utils::ConvertUnicodeToUtf8(uuid.c_str());
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UtilsRegex, SearchGroup) {
  struct Case {
    const char* text;
    const char* pattern;
    std::vector<std::string> expected;
  } cases[] = {
      {"nothing here", "[0-9]+", {}},
      {"a1b22c333", "[0-9]+", {"1", "22", "333"}},
      // Case-insensitive, also for letters outside a character class; the text keeps its case.
      {"Hello HELLO hello", "hello", {"Hello", "HELLO", "hello"}},
      {"ABC def", "[a-z]+", {"ABC", "def"}},
      // Whole matches, not sub-groups.
      {"k=1;k=2", "k=([0-9])", {"k=1", "k=2"}},
      // Empty matches advance one character, so the search ends.
      {"baaac", "a*", {"", "aaa", "", ""}},
      {"", "x*", {""}},
      {"msgstore-2024-01-02.1.db.crypt15",
       "msgstore-[0-9-]+\\.1\\.db",
       {"msgstore-2024-01-02.1.db"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::SearchGroup(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
    // Compiled once and searched with twice: the same matches each time.
    const Utils::SearchPattern compiled(c.pattern);
    EXPECT_EQ(Utils::SearchGroup(c.text, compiled), c.expected) << c.text << " ~ " << c.pattern;
    EXPECT_EQ(Utils::SearchGroup(c.text, compiled), c.expected) << c.text << " ~ " << c.pattern;
  }
  EXPECT_THROW(Utils::SearchGroup("abc", "(unclosed"), std::regex_error);
  EXPECT_THROW(Utils::SearchPattern("(unclosed"), std::regex_error);
}

TEST(UtilsRegex, MatchString) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"2.0.26", "[0-9]+[.]{1}[0-9]+[.]{1}[0-9]+", true},
      {"2.0.26a", "[0-9]+[.]{1}[0-9]+[.]{1}[0-9]+", false},
      {"x2.0.26", "[0-9]+[.]{1}[0-9]+[.]{1}[0-9]+", false},
      {"ABC", "abc", false},  // the default grammar is case-sensitive
      {"", "", true},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(Utils::MatchString(c.text, c.pattern, &out), c.matches) << c.text;
    EXPECT_EQ(out, c.matches ? std::string(c.text) : std::string("untouched")) << c.text;
    EXPECT_EQ(Utils::MatchString(c.text, c.pattern, nullptr), c.matches) << c.text;
  }
  EXPECT_THROW(Utils::MatchString("abc", "[", nullptr), std::regex_error);
}

}  // namespace
