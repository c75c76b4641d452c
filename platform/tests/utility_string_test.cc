// Text converters, wide formatting and version comparison.
#include "marrow/utility_string.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "marrow/owned_text.h"
#include "marrow/utf8_text.h"

namespace {

TEST(Utf8ToWide, ValidAndMalformedInput) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"plain ASCII", L"plain ASCII"},
      {"h\xC3\xA9llo", L"h\u00E9llo"},
      {"\xE2\x82\xAC 5", L"\u20AC 5"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      // Malformed: each maximal invalid piece becomes one U+FFFD and decoding goes on.
      {"a\xFF"
       "b",
       L"a\uFFFDb"},
      {"\x80\x80", L"\uFFFD\uFFFD"},
      {"\xC3", L"\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "x",
       L"\uFFFDx"},                                       // truncated in the middle
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate D800
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", L"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    const BASOwnedWide wide(BASUtilityString::ConvertUtf8ToUnicode(c.utf8.c_str()));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide.get()), c.wide) << "input bytes: " << c.utf8.size();
    EXPECT_EQ(BASUtilityString::ToWide(c.utf8), c.wide);
  }
}

TEST(WideToUtf8, ValidAndMalformedInput) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {std::wstring(1, wchar_t(0xD800)) + L"x", "\xEF\xBF\xBDx"},            // lone high surrogate
      {std::wstring(1, wchar_t(0xDC00)), "\xEF\xBF\xBD"},                    // lone low surrogate
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},  // a UTF-16 pair
      {std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
      {std::wstring(1, wchar_t(-1)), "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const BASOwnedUtf8 utf8(BASUtilityString::ConvertUnicodeToUtf8(c.wide.c_str()));
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(std::string(utf8.get()), c.utf8);
    EXPECT_EQ(BASUtilityString::ToUtf8(c.wide), c.utf8);
  }
}

TEST(Converters, NullAndRoundTrip) {
  EXPECT_EQ(BASUtilityString::ConvertUtf8ToUnicode(nullptr), nullptr);
  EXPECT_EQ(BASUtilityString::ConvertUnicodeToUtf8(nullptr), nullptr);
  EXPECT_EQ(BASUtilityString::ConvertUtf8ToAnsi(nullptr), nullptr);
  BASUtilityString::Free(nullptr);

  const std::string text = "Caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x93\xB1 /tmp/a b";
  EXPECT_EQ(BASUtilityString::ToUtf8(BASUtilityString::ToWide(text)), text);
  const BASOwnedUtf8 ansi(BASUtilityString::ConvertUtf8ToAnsi(text.c_str()));
  EXPECT_EQ(std::string(ansi.get()), text);
  EXPECT_NE(static_cast<const void*>(ansi.get()), static_cast<const void*>(text.c_str()));

  // The adopters copy and release (the leak checker of the sanitizer build watches the release);
  // null, which every text-returning function may give, becomes an empty string.
  EXPECT_EQ(BASTakeUtf8(BASUtilityString::ConvertUtf8ToAnsi(text.c_str())), text);
  EXPECT_EQ(BASTakeWide(BASUtilityString::ConvertUtf8ToUnicode(text.c_str())),
            BASUtilityString::ToWide(text));
  EXPECT_EQ(BASTakeUtf8(nullptr), "");
  EXPECT_EQ(BASTakeWide(nullptr), L"");
}

// Text that must be UTF-8 (JSON, HTML) made so: each ill-formed piece becomes one U+FFFD, the
// rest is kept byte for byte (NUL included).
TEST(Utf8Text, ReplacesEachIllFormedPiece) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string valid;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"well-formed", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"0xFF",
       "a\xFF"
       "b",
       "a" + r + "b"},
      {"0xFE and 0xC0, 0xC1 never start anything", "\xFE\xC0\xC1", r + r + r},
      {"lone continuation bytes", "\x80\xBF", r + r},
      {"two-byte cut at the end", "x\xC3", "x" + r},
      {"three-byte cut in the middle",
       "\xE2\x82"
       "x",
       r + "x"},
      {"four-byte cut twice", "\xF0\x9F\x98\xF0\x9F", r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong, three bytes", "\xE0\x80\xAF", r + r + r},
      {"overlong, four bytes", "\xF0\x80\x80\xAF", r + r + r + r},
      {"high surrogate", "\xED\xA0\x80", r + r + r},
      {"low surrogate after a character", "\xC3\xA9\xED\xBF\xBF", "\xC3\xA9" + r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"0xF5 lead", "\xF5\x80", r + r},
      {"past the first word",
       "12345678\xFF"
       "9",
       "12345678" + r + "9"},
      {"character across a word's end",
       "1234567\xE2\x82\xAC"
       "89",
       "1234567\xE2\x82\xAC"
       "89"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BASUtf8Text::MakeValid(c.text), c.valid);
    // The wide converter replaces the same pieces.
    EXPECT_EQ(BASUtilityString::ToUtf8(BASUtilityString::ToWide(c.text)), c.valid);
    const size_t length = BASUtf8Text::ValidLength(c.text);
    EXPECT_EQ(c.text.compare(0, length, c.valid, 0, length), 0);
    EXPECT_EQ(length == c.text.size(), c.text == c.valid);
  }
}

// Every pair of bytes, at every place around the eight-byte steps of the ASCII scan: the valid
// length ends where the first replacement begins.
TEST(Utf8Text, EveryBytePairAtEveryPlace) {
  for (int first = 0x80; first < 0x100; ++first) {
    for (int second = 0; second < 0x100; ++second) {
      for (const size_t at : {size_t{0}, size_t{6}, size_t{7}, size_t{8}, size_t{15}}) {
        std::string text(at, 'a');
        text.push_back(static_cast<char>(first));
        text.push_back(static_cast<char>(second));
        text.append("0123456789");
        const std::string valid = BASUtf8Text::MakeValid(text);
        ASSERT_EQ(valid, BASUtilityString::ToUtf8(BASUtilityString::ToWide(text)))
            << first << " " << second << " at " << at;
        const size_t length = BASUtf8Text::ValidLength(text);
        ASSERT_EQ(length == text.size(), valid == text) << first << " " << second << " at " << at;
        if (length < text.size()) {
          ASSERT_EQ(valid.compare(length, 3, "\xEF\xBF\xBD"), 0) << first << " " << second;
        }
      }
    }
  }
}

std::wstring FormatText(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  wchar_t* text = BASUtilityString::FormatV(format, args);
  va_end(args);
  if (text == nullptr)
    return L"<null>";
  std::wstring result(text);
  std::free(text);
  return result;
}

TEST(Format, Conversions) {
  EXPECT_EQ(FormatText(L"plain"), L"plain");
  EXPECT_EQ(FormatText(L"%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42), L"42|   42|42   |00042|+42");
  EXPECT_EQ(FormatText(L"%u %x %X %o", 4000000000u, 255, 255, 8), L"4000000000 ff FF 10");
  EXPECT_EQ(FormatText(L"%lld %llu %zu", -9000000000LL, 18446744073709551615ULL, size_t(7)),
            L"-9000000000 18446744073709551615 7");
  EXPECT_EQ(FormatText(L"%.2f %e %g", 3.14159, 1500.0, 0.5), L"3.14 1.500000e+03 0.5");
  EXPECT_EQ(FormatText(L"%*d|%.*f", 4, 7, 1, 2.25), L"   7|2.2");
  EXPECT_EQ(FormatText(L"%s and %ls", "h\xC3\xA9", L"w\u00F6rld"), L"h\u00E9 and w\u00F6rld");
  EXPECT_EQ(FormatText(L"[%6s][%-6ls][%.2s]", "ab", L"cd", "xyz"), L"[    ab][cd    ][xy]");
  EXPECT_EQ(FormatText(L"%c%lc", 'a', static_cast<wint_t>(L'\u00E9')), L"a\u00E9");
  EXPECT_EQ(FormatText(L"100%%"), L"100%");
  EXPECT_EQ(FormatText(L"%s", static_cast<const char*>(nullptr)), L"(null)");
  // Invalid UTF-8 in a narrow argument does not fail the whole text.
  EXPECT_EQ(FormatText(L"%s", "a\xFF"), L"a\uFFFD");
  // Unsupported or broken conversions fail instead of reading wrong arguments.
  EXPECT_EQ(FormatText(L"%1$d", 5), L"<null>");
  EXPECT_EQ(FormatText(L"%"), L"<null>");
  EXPECT_EQ(FormatText(L"%n", nullptr), L"<null>");

  wchar_t* direct = BASUtilityString::Format(L"%ls-%d", L"id", 9);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::wstring(direct), L"id-9");
  std::free(direct);
  EXPECT_EQ(BASUtilityString::Format(nullptr), nullptr);
}

TEST(Format, LongResult) {
  const std::string long_text(100000, 'x');
  EXPECT_EQ(FormatText(L"<%s>", long_text.c_str()), L"<" + std::wstring(100000, L'x') + L">");
}

TEST(CompareVersion, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},                           // numeric, not text order
      {"1.9", "1.10", -1},    {"1.2", "1.2.0", 0},  // missing components are 0
      {"1.2.0.0", "1.2", 0},  {"1.2.1", "1.2", 1},   {"2.0.26", "2.0.26", 0},
      {"2.0.26", "2.0.3", 1}, {"10.0", "9.99", 1},   {"", "", 0},
      {"", "0.0", 0},         {"0.1", "", 1},        {nullptr, "1", -1},
      {nullptr, nullptr, 0},  {"1.2beta", "1.2", 0},  // a component's leading digits are its number
      {"1.x", "1.0", 0},                              // non-numeric components count as 0
      {"1.3rc1", "1.2", 1},   {"01.002", "1.2", 0},  {"99999999999999999999", "1", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASUtilityString::CompareVersion(c.a, c.b), c.expected)
        << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    EXPECT_EQ(BASUtilityString::CompareVersion(c.b, c.a), -c.expected)
        << (c.b ? c.b : "null") << " vs " << (c.a ? c.a : "null");
  }
}

}  // namespace
