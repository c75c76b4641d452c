/*
 * Reads SQLite text columns into strings and cuts UTF-8 text at a character boundary, which both
 * ColumnStringCut and Snippet rely on through Utf8Prefix. FindNoCase folds only ASCII letters, and
 * ContainsPattern turns text into a LIKE pattern with its wildcards escaped.
 */
#include "store_text.h"

#include <sqlite3.h>

#include <algorithm>

namespace ostrevan::report {
namespace {

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ColumnString(sqlite3_stmt* statement, int column) {
  // Text is fetched before its byte count, the order SQLite needs for the count to describe the
  // returned text.
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr)
    return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

std::string ColumnStringCut(sqlite3_stmt* statement, int column, size_t maxBytes, bool* cut) {
  *cut = false;
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr)
    return std::string();
  const std::string_view whole(reinterpret_cast<const char*>(text),
                               static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  if (whole.size() <= maxBytes)
    return std::string(whole);
  *cut = true;
  return std::string(whole.substr(0, Utf8Prefix(whole, maxBytes)));
}

// Example: "a" plus a four-byte character, maxBytes 3: text[3] and text[2] are continuation bytes,
// text[1] is not, so the prefix is 1 byte.
size_t Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text.size();
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the sequence that would be split (at
  // most three; text that is not UTF-8 is cut where it is).
  for (size_t back = 0; back < 3 && end > 0 && IsContinuation(text[end]); ++back)
    --end;
  // Still on a continuation byte after three steps, or at the start: not valid UTF-8, so the cut
  // falls at maxBytes.
  return IsContinuation(text[end]) ? maxBytes : end;
}

size_t FindNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty())
    return std::string_view::npos;
  // Bytes from 0x80 up compare exactly, so only ASCII letters match in either case.
  const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                 [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
  return found == haystack.end() ? std::string_view::npos
                                 : static_cast<size_t>(found - haystack.begin());
}

std::string DigitsOf(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      digits += c;
  }
  return digits;
}

// Example: "hello world", offset 6, length 5, context 3: begin 3, end 11, result "lo world",
// *matchOffset 3.
std::string Snippet(std::string_view text, size_t offset, size_t length, size_t contextBytes,
                    size_t* matchOffset) {
  // Clamping keeps the substr calls below in range for offsets past the end.
  offset = std::min(offset, text.size());
  length = std::min(length, text.size() - offset);
  size_t begin = offset > contextBytes ? offset - contextBytes : 0;
  // Moves forward, not back, so the context never exceeds contextBytes while starting on a
  // character.
  while (begin < offset && IsContinuation(text[begin]))
    ++begin;
  const size_t tail = offset + length;
  const size_t end = tail + Utf8Prefix(text.substr(tail), contextBytes);
  *matchOffset = offset - begin;
  return std::string(text.substr(begin, end - begin));
}

// Example: "50%_" gives "%50\%\_%"; the SQL must name '\' as its ESCAPE character, since LIKE has
// none by default.
std::string ContainsPattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\')
      pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace ostrevan::report
