// The one trimming rule of the backend module: line feed, vertical tab, form feed, carriage
// return and space (codes 10, 11, 12, 13, 32) are stripped from both ends. Horizontal tab is
// kept. Used for adb output and for time stamps read from the message database.
#ifndef FERNHOOK_TRIM_BLANK_H_
#define FERNHOOK_TRIM_BLANK_H_

#include <string_view>

namespace fernhook {

inline bool IsTrimmedBlank(char c) {
  return c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// A view of `text` without the trimmed characters at either end.
inline std::string_view TrimBlank(std::string_view text) {
  while (!text.empty() && IsTrimmedBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsTrimmedBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace fernhook

#endif  // FERNHOOK_TRIM_BLANK_H_
