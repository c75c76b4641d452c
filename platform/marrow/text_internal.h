// Text helpers shared inside the base library (not exported).
#ifndef MARROW_TEXT_INTERNAL_H_
#define MARROW_TEXT_INTERNAL_H_

#include <string>
#include <string_view>
#include <utility>

#include "marrow/small_text.h"

namespace marrow {

// The converters behind BASUtilityString: malformed input becomes U+FFFD, never an error.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// malloc'ed, NUL-terminated copies (released with free); null only when out of memory.
wchar_t* WideHeapCopy(std::wstring_view text);
char* NarrowHeapCopy(std::string_view text);

// A folder text with exactly one trailing separator added when missing ("" stays "").
inline std::string WithTrailingSeparator(std::string folder) {
  return BASWithTrailingSeparator(std::move(folder));
}

// The folder part of a path, ending with the separator ("" when the path has none).
inline std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace marrow

#endif  // MARROW_TEXT_INTERNAL_H_
