// Text conversions, wide formatting and version comparison.
//
// The converters are written by hand rather than through iconv or the C library's multibyte
// functions: those depend on the process locale, which a desktop program may change at any
// time, and they stop at the first malformed sequence where we must go on with U+FFFD.
#include "marrow/utility_string.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "marrow/text_internal.h"
#include "marrow/utf8_text.h"

namespace marrow {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

template <typename T>
T* HeapCopy(const T* data, size_t length) {
  T* copy = static_cast<T*>(std::malloc((length + 1) * sizeof(T)));
  if (copy == nullptr) {
    return nullptr;
  }
  if (length > 0) {
    std::memcpy(copy, data, length * sizeof(T));
  }
  copy[length] = T();
  return copy;
}

// One sequence of UTF-8 text: a character, or the maximal subpart of an ill-formed sequence.
struct Utf8Sequence {
  size_t length;  // bytes it takes, at least 1
  bool valid;     // a well-formed character
  char32_t cp;    // the character when valid
};

// The sequence at s[i] (i < n). A lead byte gives the expected length and the allowed range of
// the second byte, which rules out overlong forms, surrogates and values above U+10FFFF. An
// ill-formed sequence takes its lead byte and the continuation bytes that were still valid, so
// that each maximal invalid piece is replaced by one U+FFFD, as Unicode recommends.
Utf8Sequence ScanUtf8(const unsigned char* s, size_t n, size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80)
    return {1, true, c};
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
    if (c == 0xE0)
      low = 0xA0;
    if (c == 0xED)
      high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
    if (c == 0xF0)
      low = 0x90;
    if (c == 0xF4)
      high = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (size_t j = 1; j < length; ++j) {
    if (i + j >= n)
      return {j, false, 0};
    const unsigned char cc = s[i + j];
    const unsigned char lo = j == 1 ? low : 0x80;
    const unsigned char hi = j == 1 ? high : 0xBF;
    if (cc < lo || cc > hi)
      return {j, false, 0};
    cp = (cp << 6) | (cc & 0x3F);
  }
  return {length, true, cp};
}

}  // namespace

std::wstring Utf8ToWide(std::string_view in) {
  std::wstring out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    const Utf8Sequence sequence = ScanUtf8(s, n, i);
    out.push_back(static_cast<wchar_t>(sequence.valid ? sequence.cp : kReplacement));
    i += sequence.length;
  }
  return out;
}

std::string WideToUtf8(std::wstring_view in) {
  std::string out;
  out.reserve(in.size());
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    // wchar_t is signed on this platform; read it as an unsigned code unit.
    char32_t cp = static_cast<char32_t>(static_cast<uint32_t>(in[i]));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A UTF-16 pair that reached us inside UTF-32 text (for example from a Windows-origin
      // file) still names one character; a lone half does not.
      const char32_t next = i + 1 < n ? static_cast<char32_t>(static_cast<uint32_t>(in[i + 1])) : 0;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

wchar_t* WideHeapCopy(std::wstring_view text) {
  return HeapCopy(text.data(), text.size());
}

char* NarrowHeapCopy(std::string_view text) {
  return HeapCopy(text.data(), text.size());
}

namespace {

// One conversion ("%-5.2ls") of a printf format, as parsed by FormatWide.
struct FormatItem {
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string length;  // "", "hh", "h", "l", "ll", "j", "z", "t", "L"
  wchar_t conversion = 0;
};

void Pad(std::wstring& out, std::wstring_view text, const FormatItem& item) {
  const size_t width = item.width > 0 ? static_cast<size_t>(item.width) : 0;
  const bool left = item.flags.find('-') != std::string::npos;
  if (!left && text.size() < width) {
    out.append(width - text.size(), L' ');
  }
  out.append(text);
  if (left && text.size() < width) {
    out.append(width - text.size(), L' ');
  }
}

// Formats one numeric or pointer argument with the narrow printf (whose output for these
// conversions is ASCII) and widens it.
template <typename T>
bool FormatNumber(std::wstring& out, const FormatItem& item, T value) {
  std::string format = "%" + item.flags;
  if (item.width >= 0)
    format += "*";
  if (item.precision >= 0)
    format += ".*";
  format += item.length;
  format.push_back(static_cast<char>(item.conversion));
  char small[128];
  int needed;
  const int width = item.width;
  const int precision = item.precision;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  auto print = [&](char* buffer, size_t size) {
    if (width >= 0 && precision >= 0)
      return std::snprintf(buffer, size, format.c_str(), width, precision, value);
    if (width >= 0)
      return std::snprintf(buffer, size, format.c_str(), width, value);
    if (precision >= 0)
      return std::snprintf(buffer, size, format.c_str(), precision, value);
    return std::snprintf(buffer, size, format.c_str(), value);
  };
#pragma GCC diagnostic pop
  needed = print(small, sizeof(small));
  if (needed < 0) {
    return false;
  }
  std::string text;
  if (static_cast<size_t>(needed) < sizeof(small)) {
    text.assign(small, static_cast<size_t>(needed));
  } else {
    text.resize(static_cast<size_t>(needed) + 1);
    print(text.data(), text.size());
    text.resize(static_cast<size_t>(needed));
  }
  for (char c : text) {
    out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  return true;
}

// A printf for wide formats that does not depend on the process locale: narrow %s arguments
// are UTF-8 (the platform's narrow encoding), wide ones (%ls, %S) are copied. Numbers go
// through snprintf. Positional arguments ("%1$d") and %n are not supported (formatting fails).
bool FormatWide(std::wstring& out, const wchar_t* format, va_list args) {
  const wchar_t* p = format;
  while (*p != L'\0') {
    if (*p != L'%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == L'%') {
      out.push_back(L'%');
      ++p;
      continue;
    }
    FormatItem item;
    while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0' || *p == L'\'') {
      item.flags.push_back(static_cast<char>(*p++));
    }
    if (*p == L'*') {
      item.width = va_arg(args, int);
      if (item.width < 0) {
        item.flags.push_back('-');
        item.width = item.width == INT32_MIN ? INT32_MAX : -item.width;
      }
      ++p;
    } else {
      while (*p >= L'0' && *p <= L'9') {
        item.width = (item.width < 0 ? 0 : item.width) * 10 + (*p++ - L'0');
        if (item.width > 1000000)
          return false;
      }
    }
    if (*p == L'.') {
      ++p;
      item.precision = 0;
      if (*p == L'*') {
        item.precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= L'0' && *p <= L'9') {
          item.precision = item.precision * 10 + (*p++ - L'0');
          if (item.precision > 1000000)
            return false;
        }
      }
    }
    if (*p == L'$') {
      return false;
    }
    while (*p == L'h' || *p == L'l' || *p == L'j' || *p == L'z' || *p == L't' || *p == L'L' ||
           *p == L'q') {
      item.length.push_back(*p == L'q' ? 'l' : static_cast<char>(*p));
      if (*p == L'q')
        item.length.push_back('l');
      ++p;
    }
    item.conversion = *p;
    if (item.conversion == L'\0') {
      return false;
    }
    ++p;
    const std::string& len = item.length;
    switch (item.conversion) {
      case L'd':
      case L'i':
      case L'o':
      case L'u':
      case L'x':
      case L'X': {
        const bool is_signed = item.conversion == L'd' || item.conversion == L'i';
        bool ok;
        if (len == "ll" || len == "L") {
          item.length = "ll";
          ok = is_signed ? FormatNumber(out, item, va_arg(args, long long))
                         : FormatNumber(out, item, va_arg(args, unsigned long long));
        } else if (len == "l") {
          ok = is_signed ? FormatNumber(out, item, va_arg(args, long))
                         : FormatNumber(out, item, va_arg(args, unsigned long));
        } else if (len == "j") {
          ok = is_signed ? FormatNumber(out, item, va_arg(args, intmax_t))
                         : FormatNumber(out, item, va_arg(args, uintmax_t));
        } else if (len == "z" || len == "t") {
          ok = is_signed ? FormatNumber(out, item, va_arg(args, ptrdiff_t))
                         : FormatNumber(out, item, va_arg(args, size_t));
        } else if (len.empty() || len == "h" || len == "hh") {
          ok = is_signed ? FormatNumber(out, item, va_arg(args, int))
                         : FormatNumber(out, item, va_arg(args, unsigned int));
        } else {
          return false;
        }
        if (!ok)
          return false;
        break;
      }
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
      case L'a':
      case L'A': {
        bool ok;
        if (len == "L") {
          ok = FormatNumber(out, item, va_arg(args, long double));
        } else if (len.empty() || len == "l") {
          item.length.clear();
          ok = FormatNumber(out, item, va_arg(args, double));
        } else {
          return false;
        }
        if (!ok)
          return false;
        break;
      }
      case L'p': {
        item.length.clear();
        if (!FormatNumber(out, item, va_arg(args, void*)))
          return false;
        break;
      }
      case L'c':
      case L'C': {
        // %c takes an int in both printf families; %lc / %C a wint_t.
        const wchar_t c = static_cast<wchar_t>(item.conversion == L'C' || len == "l"
                                                   ? static_cast<wchar_t>(va_arg(args, wint_t))
                                                   : static_cast<wchar_t>(va_arg(args, int)));
        Pad(out, std::wstring_view(&c, 1), item);
        break;
      }
      case L's':
      case L'S': {
        std::wstring text;
        if (item.conversion == L'S' || len == "l") {
          const wchar_t* s = va_arg(args, const wchar_t*);
          text = s != nullptr ? s : L"(null)";
        } else {
          const char* s = va_arg(args, const char*);
          text = s != nullptr ? Utf8ToWide(s) : L"(null)";
        }
        if (item.precision >= 0 && text.size() > static_cast<size_t>(item.precision)) {
          text.resize(static_cast<size_t>(item.precision));
        }
        Pad(out, text, item);
        break;
      }
      default:
        return false;  // %n and anything unknown
    }
  }
  return true;
}

uint64_t LeadingNumber(std::string_view component) {
  uint64_t value = 0;
  for (char c : component) {
    if (c < '0' || c > '9')
      break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return UINT64_MAX;  // saturate absurd components
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace
}  // namespace marrow

wchar_t* BASUtilityString::ConvertUtf8ToUnicode(const char* utf8) {
  if (utf8 == nullptr)
    return nullptr;
  return marrow::WideHeapCopy(marrow::Utf8ToWide(utf8));
}

char* BASUtilityString::ConvertUnicodeToUtf8(const wchar_t* wide) {
  if (wide == nullptr)
    return nullptr;
  return marrow::NarrowHeapCopy(marrow::WideToUtf8(wide));
}

char* BASUtilityString::ConvertUtf8ToAnsi(const char* utf8) {
  if (utf8 == nullptr)
    return nullptr;
  return marrow::NarrowHeapCopy(utf8);
}

void BASUtilityString::Free(void* text) {
  std::free(text);
}

wchar_t* BASUtilityString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  wchar_t* result = FormatV(format, args);
  va_end(args);
  return result;
}

wchar_t* BASUtilityString::FormatV(const wchar_t* format, va_list args) {
  if (format == nullptr)
    return nullptr;
  std::wstring out;
  va_list copy;
  va_copy(copy, args);
  const bool ok = marrow::FormatWide(out, format, copy);
  va_end(copy);
  if (!ok)
    return nullptr;
  return marrow::WideHeapCopy(out);
}

int BASUtilityString::CompareVersion(const char* a, const char* b) {
  std::string_view left = a != nullptr ? a : "";
  std::string_view right = b != nullptr ? b : "";
  // Walk both texts one dotted component at a time; a text that has run out contributes 0.
  while (!left.empty() || !right.empty()) {
    const size_t left_dot = left.find('.');
    const size_t right_dot = right.find('.');
    const uint64_t l = marrow::LeadingNumber(left.substr(0, left_dot));
    const uint64_t r = marrow::LeadingNumber(right.substr(0, right_dot));
    if (l != r)
      return l < r ? -1 : 1;
    left = left_dot == std::string_view::npos ? std::string_view() : left.substr(left_dot + 1);
    right = right_dot == std::string_view::npos ? std::string_view() : right.substr(right_dot + 1);
  }
  return 0;
}

std::wstring BASUtilityString::ToWide(const std::string& utf8) {
  return marrow::Utf8ToWide(utf8);
}

std::string BASUtilityString::ToUtf8(const std::wstring& wide) {
  return marrow::WideToUtf8(wide);
}

size_t BASUtf8Text::ValidLength(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most text is mostly ASCII.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const marrow::Utf8Sequence sequence = marrow::ScanUtf8(s, n, i);
    if (!sequence.valid)
      return i;
    i += sequence.length;
  }
  return n;
}

std::string BASUtf8Text::MakeValid(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 2);
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const size_t valid = ValidLength(in.substr(i));
    out.append(in.substr(i, valid));
    i += valid;
    if (i < n) {
      out.append("\xEF\xBF\xBD");
      i += marrow::ScanUtf8(s, n, i).length;
    }
  }
  return out;
}
