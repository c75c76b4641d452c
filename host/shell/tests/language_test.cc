// The language code: the user default when usable, else the locale environment; and the
// catalogue that serves each code.
#include "shell/language.h"

#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace ostrevan::shell {
namespace {

// Checks three things: how a locale name maps to a language code, how the stored "language" user
// default and the locale environment choose between them, and which catalogue folder serves each
// code. ChooseLanguageCode uses the stored value only when it is a usable code. Otherwise it falls
// back to the environment variables, checked in a fixed order.
TEST(Language, CodeOfLocaleNames) {
  struct Case {
    const char* locale;
    int code;
  };
  // As the cases show, only the leading letters count, in either case, and only when an
  // underscore, a dot or the end follows them ("zhx_CN" and "d" give 3). Unknown names, "C",
  // "POSIX" and the empty name all give 3.
  const Case cases[] = {
      {"zh_CN.UTF-8", 0},
      {"zh_TW.UTF-8", 0},
      {"zh", 0},
      {"de_DE.UTF-8", 2},
      {"de_AT", 2},
      {"fr_FR", 4},
      {"it_IT.UTF-8", 5},
      {"es_ES.UTF-8", 6},
      {"pt_BR", 7},
      {"pt_PT@euro", 7},
      {"ja_JP.eucJP", 8},
      {"en_US.UTF-8", 3},
      {"en_GB", 3},
      {"C", 3},
      {"C.UTF-8", 3},
      {"POSIX", 3},
      {"", 3},
      {"nl_NL", 3},
      {"DE_de", 2},
      {"de.UTF-8", 2},
      {"zhx_CN", 3},
      {"d", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageCodeOfLocale(c.locale), c.code) << '"' << c.locale << '"';
  }
}

TEST(Language, TheStoredCodeWhenUsableElseTheLocaleEnvironment) {
  struct Case {
    const char* name;
    const char* stored;  // JSON value of "language"; null: absent
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    int code;
  };
  // A whole number 0 to 8, or a text of one, is used as stored. A fraction, a value out of range,
  // a bool, null or other text falls back to the environment, read as LC_ALL, then LC_MESSAGES,
  // then LANG; an empty value counts as unset. With nothing set at all, the code is 3.
  const Case cases[] = {
      {"stored code", "2", nullptr, nullptr, "zh_CN.UTF-8", 2},
      {"stored 0", "0", nullptr, nullptr, "de_DE.UTF-8", 0},
      {"stored 8", "8", nullptr, nullptr, nullptr, 8},
      {"stored text", "\"2\"", nullptr, nullptr, "de_DE.UTF-8", 2},
      {"stored junk text is not Chinese", "\"x\"", nullptr, nullptr, "fr_FR", 4},
      {"stored fraction", "2.0", nullptr, nullptr, "it_IT", 5},
      {"stored out of range", "9", nullptr, nullptr, "es_ES", 6},
      {"stored negative", "-1", nullptr, nullptr, "ja_JP", 8},
      {"stored bool", "true", nullptr, nullptr, "pt_BR", 7},
      {"stored null", "null", nullptr, nullptr, "de_DE", 2},
      {"LC_ALL first", nullptr, "de_DE", "fr_FR", "it_IT", 2},
      {"LC_MESSAGES next", nullptr, nullptr, "fr_FR", "it_IT", 4},
      {"empty counts as unset", nullptr, "", "", "it_IT", 5},
      {"LANG last", nullptr, nullptr, nullptr, "zh_CN.UTF-8", 0},
      {"nothing set", nullptr, nullptr, nullptr, nullptr, 3},
      {"C locale", nullptr, "C", nullptr, "de_DE", 3},
  };
  for (const Case& c : cases) {
    rapidjson::Document stored;
    if (c.stored != nullptr)
      stored.Parse(c.stored);
    EXPECT_EQ(
        ChooseLanguageCode(c.stored != nullptr ? &stored : nullptr, c.lcAll, c.lcMessages, c.lang),
        c.code)
        << c.name;
  }
}

TEST(Language, CataloguesOfTheCodes) {
  struct Case {
    int code;
    const char* folder;
  };
  // Only code 0 has a catalogue of its own. Every other code, including codes outside 0 to 8,
  // reads "en".
  const Case cases[] = {
      {0, "zh_CN"}, {1, "en"}, {2, "en"}, {3, "en"},  {4, "en"},  {5, "en"},
      {6, "en"},    {7, "en"}, {8, "en"}, {-1, "en"}, {99, "en"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CatalogueFolder(c.code), c.folder) << c.code;
  }
}

}  // namespace
}  // namespace ostrevan::shell
