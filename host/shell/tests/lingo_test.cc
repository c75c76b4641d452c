// The start-up locale: which catalogue each language code reads. The locale is made once per
// process, so every case runs in a child process of its own.
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <cstdlib>
#include <string>

#include "lingo/lingo.h"
#include "shell/catalogue.h"

namespace {

struct LanguageCase {
  int code;
  const char* folder;  // the catalogue the code must read
  const char* ok;      // what the key "ok" reads in it
};

constexpr LanguageCase kCases[] = {
    {0, "zh_CN", "\u786e\u5b9a"},  // Simplified Chinese
    {3, "en", "OK"},               // English
    {5, "en", "OK"},               // a language without a catalogue of its own
    {-1, "en", "OK"},              // not a language code
};

// Exits 0 when the locale for `language` reads the expected catalogue, else with a code naming
// the first check that failed.
[[noreturn]] void CheckLocale(const LanguageCase& language) {
  wxInitializer toolkit;
  wxLogNull quiet;
  wxLocale* locale = CreateLocale(language.code);
  if (locale == nullptr)
    std::exit(2);
  if (CreateLocale(language.code) != locale)
    std::exit(3);
  wxLocale::AddCatalogLookupPathPrefix(wxString::FromUTF8(OSTREVAN_PRODUCT_DIR "/I18n"));
  if (!locale->AddCatalog(ostrevan::shell::kTranslationDomain))
    std::exit(4);
  wxTranslations* translations = wxTranslations::Get();
  if (translations == nullptr ||
      translations->GetBestTranslation(ostrevan::shell::kTranslationDomain) != language.folder)
    std::exit(5);
  const wxString ok = wxGetTranslation("ok", ostrevan::shell::kTranslationDomain);
  std::exit(ok.utf8_string() == language.ok ? 0 : 6);
}

TEST(LingoDeathTest, EachLanguageCodeReadsItsCatalogue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const LanguageCase& language : kCases) {
    SCOPED_TRACE(language.code);
    EXPECT_EXIT(CheckLocale(language), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
