/*
 * Turns typed key text into lower-case hexadecimal digits plus a count of bad characters, and lays
 * digits out in the grouped lines the phone shows.
 */
#include "key_text.h"

namespace workspace {

KeyCheck CheckKeyText(std::string_view typed) {
  KeyCheck check;
  for (size_t i = 0; i < typed.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(typed[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    // Upper-case A-F are folded to lower case in the next branch, so "AB" and "ab" give the same
    // digits.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      check.digits.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'F') {
      check.digits.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c & 0xC0) != 0x80) {
      // Continuation bytes belong to the character their lead byte already counted.
      ++check.badCharacters;
    }
  }
  return check;
}

std::array<std::string, kKeyLines> KeyLines(std::string_view digits) {
  std::array<std::string, kKeyLines> lines;
  const size_t lineDigits = kKeyGroupDigits * kKeyLineGroups;
  // Stops at 64 digits even when more were typed.
  for (size_t i = 0; i < digits.size() && i < kKeyDigits; ++i) {
    std::string& line = lines[i / lineDigits];
    if (i % lineDigits != 0 && i % kKeyGroupDigits == 0)
      line.push_back(' ');
    line.push_back(digits[i]);
  }
  return lines;
}

}  // namespace workspace
