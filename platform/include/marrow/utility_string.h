// Text conversions and version comparison.
//
// Narrow text is UTF-8; wide text is wchar_t (UTF-32 here). Every text these functions return is
// a heap copy that the caller releases with BASUtilityString::Free (or free(), the same heap).
// Malformed input never fails: invalid UTF-8 sequences and unpaired surrogates become U+FFFD.
// All functions are safe to call from any thread.
#ifndef MARROW_UTILITY_STRING_H_
#define MARROW_UTILITY_STRING_H_

#include <cstdarg>
#include <string>

#include "marrow/export.h"

class MARROW_API BASUtilityString {
 public:
  // UTF-8 to wide text. A null argument yields null.
  static wchar_t* ConvertUtf8ToUnicode(const char* utf8);
  // Wide text to UTF-8. A null argument yields null.
  static char* ConvertUnicodeToUtf8(const wchar_t* wide);
  // UTF-8 to the platform's narrow (ANSI) code page; on this platform UTF-8, so a copy.
  static char* ConvertUtf8ToAnsi(const char* utf8);
  // Releases a text returned by this library. Null is ignored.
  static void Free(void* text);

  // printf-style formatting of wide text (%ls for wide strings, %s for narrow ones as in
  // swprintf). Returns a heap text released with free(), or null when formatting fails.
  static wchar_t* Format(const wchar_t* format, ...);
  static wchar_t* FormatV(const wchar_t* format, va_list args);

  // Compares two dotted version texts component by component, numerically ("1.10" is newer
  // than "1.9"). Missing components count as 0, so "1.2" equals "1.2.0". A component's leading
  // digits are its number; non-numeric components count as 0. Null counts as "".
  // Returns -1 when a is older than b, 0 when equal, 1 when a is newer.
  static int CompareVersion(const char* a, const char* b);

  // std::string conveniences over the two converters (no Free needed).
  static std::wstring ToWide(const std::string& utf8);
  static std::string ToUtf8(const std::wstring& wide);
};

#endif  // MARROW_UTILITY_STRING_H_
