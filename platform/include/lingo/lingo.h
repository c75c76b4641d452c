// The translation library, as the host uses it.
//
// Translations are wxWidgets' gettext-based catalogues (".mo" files of the domain "Platform").
// Besides CreateLocale below, the host calls wxWidgets' own functions directly:
//  - wxGetLocale() (wx/intl.h): the current locale, whose language decides the font helpers'
//    locale flag;
//  - wxGetTranslation(key, domain) (wx/translation.h): the translation of `key` in `domain`
//    (always "Platform"), valid for the life of the process; the key itself when none exists.
// Everything here runs on the user-interface thread.
#ifndef LINGO_LINGO_H_
#define LINGO_LINGO_H_

#if defined(__GNUC__)
#define LINGO_API __attribute__((visibility("default")))
#else
#define LINGO_API
#endif

class wxLocale;

// Creates the process's locale for the product's language code (an integer: 0 selects Simplified
// Chinese, 3 English; other codes fall back to English). The locale is owned by the library
// and lives until the process ends; the caller then adds the catalogue folder
// (install folder + "I18n/") and the "Platform" catalogue to it. Null when no locale can be
// created.
LINGO_API wxLocale* CreateLocale(int languageCode);

#endif  // LINGO_LINGO_H_
