#include "lingo/lingo.h"

#include <wx/intl.h>
#include <wx/translation.h>

namespace {

// The language code that selects the Chinese catalogue; every other code reads the English one.
constexpr int kChineseCode = 0;

}  // namespace

wxLocale* CreateLocale(int languageCode) {
  // One for the process, never freed: windows translate through it until the end.
  static wxLocale* locale = nullptr;
  if (locale != nullptr)
    return locale;
  auto* translations = new wxTranslations;
  wxTranslations::Set(translations);
  translations->SetLanguage(languageCode == kChineseCode ? "zh_CN" : "en");
  // Not initialised for a language: the catalogues follow the translations above, while the C
  // library's locale (number formats, the environment's choice) stays as the process set it.
  locale = new wxLocale;
  return locale;
}
