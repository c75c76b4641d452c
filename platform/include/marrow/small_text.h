// Small text rules used all over the product: hexadecimal digits and folder texts. Header-only,
// no state, safe from any thread.
#ifndef MARROW_SMALL_TEXT_H_
#define MARROW_SMALL_TEXT_H_

#include <cstddef>
#include <string>

// The lower-case hexadecimal digits, by value.
inline constexpr char kBASHexDigits[] = "0123456789abcdef";

// 0-9, a-f or A-F (whatever the locale).
inline constexpr bool BASIsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `count` bytes as lower-case hexadecimal text, two digits a byte.
inline std::string BASHexOfBytes(const unsigned char* bytes, size_t count) {
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex.push_back(kBASHexDigits[bytes[i] >> 4]);
    hex.push_back(kBASHexDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

// A folder text with exactly one trailing separator added when missing ("" stays "").
inline std::string BASWithTrailingSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') {
    folder.push_back('/');
  }
  return folder;
}

// Overwrites `size` bytes at `block` with zeros through a volatile pointer, so that the compiler
// cannot drop the stores: for memory that held a secret (the backup key) before it is freed.
inline void BASWipeBytes(void* block, size_t size) {
  volatile char* bytes = static_cast<volatile char*>(block);
  for (size_t i = 0; block != nullptr && i < size; ++i) {
    bytes[i] = 0;
  }
}

// Wipes a text that held a secret and leaves it empty.
inline void BASWipeText(std::string* text) {
  BASWipeBytes(text->data(), text->size());
  text->clear();
}

#endif  // MARROW_SMALL_TEXT_H_
