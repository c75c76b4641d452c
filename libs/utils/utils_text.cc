// Text, regular-expression and identifier helpers of Utils.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>

#include "gantlet/utils.h"
#include "internal.h"
#include "marrow/owned_text.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"

namespace gantlet {

// calloc zero-fills the block, so the copy is always NUL-terminated and any room reserved by
// `minBlockSize` is zeros. The block is released with free, and a failed allocation returns null.
char* MallocCopy(std::string_view text, size_t minBlockSize) {
  const size_t blockSize = std::max(text.size() + 1, minBlockSize);
  char* block = static_cast<char*>(std::calloc(blockSize, 1));
  if (block != nullptr && !text.empty()) {
    std::memcpy(block, text.data(), text.size());
  }
  return block;
}

}  // namespace gantlet

namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// One two-character colour component, read the way std::stoi(pair, nullptr, 16) reads it for
// the inputs that can reach here (no blank or sign accepted as a first character).
int ParseColorPair(const char* pair) {
  const int high = HexDigitValue(pair[0]);
  if (high < 0) {
    throw std::invalid_argument("invalid stoi argument");
  }
  const int low = HexDigitValue(pair[1]);
  // When the second character is not hex, only the first is used, as std::stoi stops at the first
  // non-digit: "Az" gives 10.
  return low < 0 ? high : high * 16 + low;
}

// Maps the standard alphabet to 0..63. Every other character, '=' included, gives -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Skips leading blanks and accepts one sign before the digits. Any other start gives 0, so "abc"
// gives 0.
int32_t LeadingNumber32(const char* text) {
  if (text == nullptr)
    return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Accumulation stops once the value passes INT32_MAX + 1, so the 64-bit sum cannot overflow.
    // The bound is INT32_MAX + 1 so that "-2147483648" still fits exactly, while "-9999999999"
    // clamps to INT32_MIN.
    if (value > static_cast<int64_t>(INT32_MAX) + 1)
      break;  // saturates below
  }
  if (negative)
    value = -value;
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

bool Utils::StartWith(const std::string& text, const char* prefix) {
  if (prefix == nullptr)
    return false;
  // An empty prefix always matches.
  return std::string_view(text).starts_with(prefix);
}

bool Utils::EndWith(const std::string& text, const char* suffix) {
  if (suffix == nullptr)
    return false;
  return std::string_view(text).ends_with(suffix);
}

std::wstring Utils::ConvertUtf8ToUnicode(const char* utf8) {
  if (utf8 == nullptr)
    return {};
  return BASTakeWide(BASUtilityString::ConvertUtf8ToUnicode(utf8));
}

std::string Utils::ConvertUnicodeToUtf8(const wchar_t* wide) {
  if (wide == nullptr)
    return {};
  return BASTakeUtf8(BASUtilityString::ConvertUnicodeToUtf8(wide));
}

char* Utils::ConcatStr(const char* a, const char* b) {
  std::string joined(a != nullptr ? a : "");
  joined += b != nullptr ? b : "";
  return gantlet::MallocCopy(joined);
}

// The argument order is new character first, then old one. The returned copy is released with
// free.
char* Utils::ReplaceChar(const char* text, char newChar, char oldChar) {
  if (text == nullptr)
    return nullptr;
  char* copy = gantlet::MallocCopy(text);
  if (copy == nullptr)
    return nullptr;
  for (char* p = copy; *p != '\0'; ++p) {
    if (*p == oldChar)
      *p = newChar;
  }
  return copy;
}

int Utils::ReplaceStr(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` would match at every position forever; it replaces nothing.
  if (from.empty())
    return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Scanning resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: "aa" with "a" to "aa" gives "aaaa" and returns 2.
    pos += to.size();
    ++count;
  }
  return count;
}

// Splits on any character of `delims`, drops empty pieces and joins the rest with `joiner`: " a,,b
// " with delims " ," and joiner "-" gives "a-b". Text made only of delimiters, or empty text,
// returns null instead of "".
char* Utils::DeleteDelims(const char* text, const char* delims, const char* joiner) {
  if (text == nullptr)
    return nullptr;
  const std::string_view all(text);
  const std::string_view separators(delims != nullptr ? delims : "");
  const std::string_view glue(joiner != nullptr ? joiner : "");
  std::string joined;
  bool any = false;
  size_t pos = 0;
  while (pos < all.size()) {
    pos = all.find_first_not_of(separators, pos);
    if (pos == std::string_view::npos)
      break;
    size_t end = all.find_first_of(separators, pos);
    if (end == std::string_view::npos)
      end = all.size();
    if (any)
      joined += glue;
    joined += all.substr(pos, end - pos);
    any = true;
    pos = end;
  }
  return any ? gantlet::MallocCopy(joined) : nullptr;
}

// Appends to `out` without clearing it. Empty fields between separators are kept, but a trailing
// separator adds no final empty field: "a,,b," gives "a", "", "b". Empty text adds nothing.
void Utils::SplitWithFlag(const std::string& text, char separator, std::vector<std::string>& out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos)
      end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

int32_t Utils::GetZeroIntIsNull(const char* text) {
  return LeadingNumber32(text);
}

// Uses the same 32-bit clamping as GetZeroIntIsNull.
int32_t Utils::GetZeroLongIsNull(const char* text) {
  return LeadingNumber32(text);
}

std::string Utils::GetEmptyStringIsNull(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

int Utils::IsSpace(char c) {
  // Only tab, carriage return and space count; newline does not.
  return (c == '\t' || c == '\r' || c == ' ') ? 1 : 0;
}

bool Utils::IsPhoneFormat(const char* text, char separator) {
  if (text == nullptr)
    return false;
  // Accepts only digits and `separator`, so an empty string counts as a phone format.
  for (const char* p = text; *p != '\0'; ++p) {
    if (!(*p >= '0' && *p <= '9') && *p != separator)
      return false;
  }
  return true;
}

int Utils::isNotPhoneNumberChar(char c) {
  if (c >= '0' && c <= '9')
    return 0;
  switch (c) {
    case '#':
    case '*':
    case '+':
    case ',':
    case ';':
      return 0;
    default:
      return 1;
  }
}

const void* Utils::MemMem(const void* buffer, size_t bufferLength, const void* needle,
                          size_t needleLength) {
  // An empty needle returns null rather than the start of the buffer.
  if (buffer == nullptr || needle == nullptr || bufferLength == 0 || needleLength == 0 ||
      needleLength > bufferLength) {
    return nullptr;
  }
  const std::string_view haystack(static_cast<const char*>(buffer), bufferLength);
  const size_t pos =
      haystack.find(std::string_view(static_cast<const char*>(needle), needleLength));
  return pos == std::string_view::npos ? nullptr : haystack.data() + pos;
}

std::tuple<int, int, int> Utils::ColorHexToRGB(const char* text) {
  if (text == nullptr)
    return {0, 0, 0};
  // A single leading '#' is optional, and exactly six characters must follow: "#FF8000" gives
  // (255, 128, 0). A pair whose first character is not hex makes std::invalid_argument escape this
  // function.
  if (text[0] == '#')
    ++text;
  if (std::strlen(text) != 6)
    return {0, 0, 0};
  const int red = ParseColorPair(text);
  const int green = ParseColorPair(text + 2);
  const int blue = ParseColorPair(text + 4);
  return {red, green, blue};
}

std::string Utils::Base64Decode(const char* text, size_t length) {
  if (text == nullptr)
    return {};
  std::string symbols;
  symbols.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    // Blanks and line breaks are dropped before the length check, so wrapped input decodes the
    // same as one line.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    symbols.push_back(c);
  }
  if (symbols.size() % 4 != 0)
    return {};

  std::string bytes;
  bytes.reserve(symbols.size() / 4 * 3);
  for (size_t quad = 0; quad < symbols.size(); quad += 4) {
    const bool last = quad + 4 == symbols.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = symbols[quad + k];
      if (c == '=') {
        // Padding only in the last one or two places of the final group.
        if (!last || k < 2)
          return {};
        ++padding;
        values[k] = 0;
        continue;
      }
      if (padding > 0)
        return {};  // a symbol after padding
      values[k] = Base64Value(c);
      if (values[k] < 0)
        return {};
    }
    // Each group of four symbols carries 24 bits. For example, "TWE=" gives 19, 22, 4 and a
    // padding of 1, which yields the two bytes "Ma".
    const uint32_t group =
        (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
        (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2)
      bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1)
      bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

std::string Utils::CalcFileID(const char* a, const char* b) {
  std::string joined(a != nullptr ? a : "");
  joined += '-';
  joined += b != nullptr ? b : "";
  // Null parts count as empty, so ("x", null) and ("x", "") give the same id.
  return BASTakeUtf8(BASUtilityFile::CalcStringToSha1Hash(joined.c_str()));
}

std::wstring Utils::GenerateLowerUuid() {
  std::array<uint8_t, 16> bytes{};
  try {
    std::random_device device;
    // Each 32-bit draw fills four bytes, lowest byte first.
    for (size_t i = 0; i < bytes.size(); i += 4) {
      const uint32_t word = device();
      for (size_t k = 0; k < 4; ++k)
        bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
  } catch (const std::exception&) {
    return {};  // no entropy source
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4 (random)
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(36);
  // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 lowercase characters.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text.push_back(L'-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

// Holds the compiled regex behind a pointer, so one SearchPattern can be compiled once and reused
// by many SearchGroup calls.
struct Utils::SearchPattern::Compiled {
  std::regex expression;
};

// Patterns use ECMAScript syntax and ignore case. An invalid pattern makes the std::regex
// constructor throw std::regex_error.
Utils::SearchPattern::SearchPattern(const std::string& pattern)
    : compiled_(std::make_unique<const Compiled>(
          Compiled{std::regex(pattern, std::regex::ECMAScript | std::regex::icase)})) {}

Utils::SearchPattern::~SearchPattern() = default;

std::vector<std::string> Utils::SearchGroup(const std::string& text, const std::string& pattern) {
  // Compiles the pattern on every call; build a SearchPattern once to avoid that when searching
  // repeatedly.
  return SearchGroup(text, SearchPattern(pattern));
}

std::vector<std::string> Utils::SearchGroup(const std::string& text, const SearchPattern& pattern) {
  std::vector<std::string> matches;
  // std::sregex_iterator implements the empty-match rule: after an empty match it first retries
  // at the same position for a non-empty match, then moves on by one character.
  for (std::sregex_iterator it(text.begin(), text.end(), pattern.compiled_->expression), end;
       it != end; ++it) {
    // Only the whole match is collected; capture groups are not returned.
    matches.push_back(it->str(0));
  }
  return matches;
}

bool Utils::MatchString(const std::string& text, const std::string& pattern, std::string* out) {
  // Unlike SearchPattern this is case-sensitive, and regex_match requires the whole text to match.
  // `out` is written only on success.
  const std::regex expression(pattern, std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(text, match, expression))
    return false;
  if (out != nullptr)
    *out = match.str(0);
  return true;
}
