// The language code that selects the translations, and the catalogue folder of each code.
//
// Pure functions of their arguments; safe from any thread.
#ifndef OSTREVAN_SHELL_LANGUAGE_H_
#define OSTREVAN_SHELL_LANGUAGE_H_

#include <optional>
#include <string_view>

#include <rapidjson/document.h>

namespace ostrevan::shell {

// The language codes (the user default "language" stores them).
inline constexpr int kLanguageChinese = 0;
inline constexpr int kLanguageChineseTraditional = 1;
inline constexpr int kLanguageGerman = 2;
inline constexpr int kLanguageEnglish = 3;
inline constexpr int kLanguageFrench = 4;
inline constexpr int kLanguageItalian = 5;
inline constexpr int kLanguageSpanish = 6;
inline constexpr int kLanguagePortuguese = 7;
inline constexpr int kLanguageJapanese = 8;

// The user default "language" when it is an integer code 0–8; nothing otherwise (absent, a
// text, a fraction, out of range), so that a damaged value never selects a language by
// accident.
std::optional<int> StoredLanguageCode(const rapidjson::Value* language);

// The code of a locale name such as "de_DE.UTF-8", from its language part (before '_', '.' or
// '@', any letter case): zh 0, de 2, fr 4, it 5, es 6, pt 7, ja 8, anything else (en, C,
// POSIX, "") 3.
int LanguageCodeOfLocale(std::string_view locale);

// The system language from the locale environment: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty (null counts as unset), read with LanguageCodeOfLocale; English
// when none is.
int SystemLanguageCode(const char* lcAll, const char* lcMessages, const char* lang);

// The language code in force: StoredLanguageCode when it gives one, else SystemLanguageCode.
int ChooseLanguageCode(const rapidjson::Value* storedLanguage, const char* lcAll,
                       const char* lcMessages, const char* lang);

// The catalogues the product ships: the language code each serves and its folder under the
// translations folder. The first one also serves every code without a catalogue of its own.
struct Catalogue {
  int code;
  const char* folder;
};
inline constexpr Catalogue kCatalogues[] = {
    {kLanguageEnglish, "en"},
    {kLanguageChinese, "zh_CN"},
};

// The catalogue folder that serves `code`: "zh_CN" for Chinese, "en" for English and for every
// code without a catalogue.
const char* CatalogueFolder(int code);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_LANGUAGE_H_
