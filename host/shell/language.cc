/*
 * Picks the language code that selects the translations. A stored user default wins when it is an
 * integer within the code range. Otherwise the first non-empty locale variable is cut to its
 * language part, lower-cased and looked up in a small table, with English as the fallback.
 * CatalogueFolder then maps the chosen code to a shipped folder.
 */
#include "shell/language.h"

#include <glog/logging.h>

#include <cctype>
#include <string>

#include "marrow/json_util.h"

namespace ostrevan::shell {
namespace {

struct LocaleLanguage {
  const char* language;  // the locale's language part, lower case
  int code;
};

// A locale such as "zh_TW" is cut to "zh" and gets code 0, so code 1 can only come from the stored
// default.
constexpr LocaleLanguage kLocaleLanguages[] = {
    {"zh", kLanguageChinese},  {"de", kLanguageGerman},  {"fr", kLanguageFrench},
    {"it", kLanguageItalian},  {"es", kLanguageSpanish}, {"pt", kLanguagePortuguese},
    {"ja", kLanguageJapanese},
};

}  // namespace

std::optional<int> StoredLanguageCode(const rapidjson::Value* language) {
  if (language == nullptr)
    return std::nullopt;
  // The bounds check assumes the codes run without gaps from Chinese (0) to Japanese (8).
  if (language->IsInt() && language->GetInt() >= kLanguageChinese &&
      language->GetInt() <= kLanguageJapanese) {
    return language->GetInt();
  }
  LOG(WARNING) << "The user default \"language\" " << AssJsonUtil::ToString(*language)
               << " is not a language code; the system language is used";
  return std::nullopt;
}

int LanguageCodeOfLocale(std::string_view locale) {
  // When none of '_', '.' or '@' occurs, find_first_of gives npos and substr keeps the whole name:
  // "de_DE.UTF-8" gives "de", and "FR" gives "fr".
  const size_t end = locale.find_first_of("_.@");
  std::string language(locale.substr(0, end));
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : language)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const LocaleLanguage& entry : kLocaleLanguages) {
    if (language == entry.language)
      return entry.code;
  }
  return kLanguageEnglish;
}

int SystemLanguageCode(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    // An empty value counts as unset, so an empty LC_ALL falls through to LC_MESSAGES.
    if (value != nullptr && value[0] != '\0')
      return LanguageCodeOfLocale(value);
  }
  return kLanguageEnglish;
}

int ChooseLanguageCode(const rapidjson::Value* storedLanguage, const char* lcAll,
                       const char* lcMessages, const char* lang) {
  if (const std::optional<int> stored = StoredLanguageCode(storedLanguage))
    return *stored;
  return SystemLanguageCode(lcAll, lcMessages, lang);
}

const char* CatalogueFolder(int code) {
  for (const Catalogue& catalogue : kCatalogues) {
    if (catalogue.code == code)
      return catalogue.folder;
  }
  // With the table in the header, this is the English folder.
  return kCatalogues[0].folder;
}

}  // namespace ostrevan::shell
