// Owners for the texts this library hands out: heap copies that the caller releases with
// BASUtilityString::Free. Holding them here means no caller writes its own deleter or loses a
// release on an early return or an exception.
//
//   BASOwnedWide folder(BASUtilityApp::GetProductPluginsDir());  // released at scope end
//   std::wstring temp = BASTakeWide(BASUtilitySys::GetTempDir());  // copied, then released
//
// Header-only; safe from any thread (each owner is used by one thread at a time).
#ifndef MARROW_OWNED_TEXT_H_
#define MARROW_OWNED_TEXT_H_

#include <memory>
#include <string>

#include "marrow/utility_string.h"

struct BASTextDeleter {
  void operator()(void* text) const { BASUtilityString::Free(text); }
};

// A narrow (UTF-8) or wide text returned by this library; null owns nothing.
using BASOwnedUtf8 = std::unique_ptr<char, BASTextDeleter>;
using BASOwnedWide = std::unique_ptr<wchar_t, BASTextDeleter>;

// Takes over such a text and returns a copy of it; the text is released even when copying
// throws. Null gives an empty string.
inline std::string BASTakeUtf8(char* text) {
  const BASOwnedUtf8 owned(text);
  return owned ? std::string(owned.get()) : std::string();
}
inline std::wstring BASTakeWide(wchar_t* text) {
  const BASOwnedWide owned(text);
  return owned ? std::wstring(owned.get()) : std::wstring();
}

#endif  // MARROW_OWNED_TEXT_H_
