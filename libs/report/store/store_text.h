// Text helpers of the reader's store: cutting UTF-8 at character boundaries, finding a word with
// ASCII letters in any case, and the words around a search hit.
#ifndef OSTREVAN_REPORT_STORE_STORE_TEXT_H_
#define OSTREVAN_REPORT_STORE_STORE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace ostrevan::report {

// A text column as a string ("" for NULL), whole.
std::string ColumnString(sqlite3_stmt* statement, int column);
// A text column cut to at most `maxBytes` at a character boundary; *cut says whether it was.
std::string ColumnStringCut(sqlite3_stmt* statement, int column, size_t maxBytes, bool* cut);

// The longest prefix of `text` of at most `maxBytes` that does not split a UTF-8 sequence.
size_t Utf8Prefix(std::string_view text, size_t maxBytes);

// The first place of `needle` in `haystack`, ASCII letters compared in any case; npos when none
// (and for an empty needle).
size_t FindNoCase(std::string_view haystack, std::string_view needle);

// The digits of `text` alone ("+44 7700-900" -> "447700900").
std::string DigitsOf(std::string_view text);

// Up to `contextBytes` on either side of [offset, offset + length) in `text`, cut at character
// boundaries; *matchOffset is where the match starts in the result.
std::string Snippet(std::string_view text, size_t offset, size_t length, size_t contextBytes,
                    size_t* matchOffset);

// `text` as an SQL LIKE pattern matching it anywhere: %, _ and the escape character '\' escaped.
std::string ContainsPattern(std::string_view text);

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_STORE_STORE_TEXT_H_
