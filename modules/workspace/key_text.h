// The backup key as a person types or reads it: 64 hexadecimal digits, in any case, with any
// spaces between them. Pure functions; safe from any thread. Nothing here keeps or logs a key.
#ifndef WORKSPACE_KEY_TEXT_H_
#define WORKSPACE_KEY_TEXT_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace workspace {

inline constexpr size_t kKeyDigits = 64;
inline constexpr size_t kKeyGroupDigits = 4;
inline constexpr size_t kKeyLineGroups = 4;
inline constexpr size_t kKeyLines = kKeyDigits / (kKeyGroupDigits * kKeyLineGroups);

// What a typed text holds.
struct KeyCheck {
  std::string digits;        // the hexadecimal digits in order, lower case; spaces dropped
  size_t badCharacters = 0;  // characters that are neither hexadecimal digits nor spaces
  // True when the text is exactly a key: 64 digits and nothing else but spaces.
  bool complete() const { return badCharacters == 0 && digits.size() == kKeyDigits; }
};

// Reads `typed` (UTF-8). Spaces, tabs and line breaks are ignored; every other character that
// is not 0-9, a-f or A-F counts as bad (a multi-byte character counts once).
KeyCheck CheckKeyText(std::string_view typed);

// `digits` in four lines of four groups of four ("0123 4567 89ab cdef"), as the phone shows the
// key. Digits beyond 64 are left out; missing ones leave the lines short or empty.
std::array<std::string, kKeyLines> KeyLines(std::string_view digits);

}  // namespace workspace

#endif  // WORKSPACE_KEY_TEXT_H_
