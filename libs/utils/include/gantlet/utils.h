// Stateless text, path, file, regular-expression and time helpers.
//
// Encodings: narrow text is UTF-8 (`char`), wide text is `wchar_t` (UTF-32 on this platform).
// Conversions between them go through the base library's converters.
//
// Ownership: operations that return std::string / std::wstring / containers return them by
// value. The operations returning `char*` (GetCurrentDate, ConvertSecondsToTime, ConcatStr,
// ConcatFilePath, ReplaceChar, DeleteDelims) return a block allocated with malloc that the caller
// releases with free(). GetFilePostfix, GetPathSeperatorLine and GetPathSeperatorLineW return
// pointers into the argument or into constant storage; never free those.
//
// Date-time texts have the fixed 19-character form "YYYY-MM-DD hh:mm:ss" (zero-padded, hour
// 0-23) in the computer's local time zone unless a function says otherwise.
//
// Local paths use the platform separator (GetPathSeperatorLine / GetPathSeperatorLineW).
//
// Errors: only SearchGroup, SearchPattern and MatchString (invalid pattern: std::regex_error) and
// ColorHexToRGB (std::invalid_argument) throw; every other function reports failure through its
// result as documented. The library holds no state: every function is safe from any thread.
#ifndef GANTLET_UTILS_H_
#define GANTLET_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gantlet/export.h"

class GANTLET_API Utils {
 public:
  Utils() = delete;

  // ---- Paths and names -------------------------------------------------------------------

  // The last component of `path` after turning every backslash into a slash: the text after
  // the last slash, or the whole text when there is none. Null yields "".
  static std::string GetFileName(const char* path);
  // Everything before the last '.'; the whole text when there is no '.'; "" when that '.' is the
  // first character (".hidden"). Folder parts are kept, so a '.' in a folder name counts when no
  // later '.' exists. Null yields "".
  static std::string GetFileNameWithoutExt(const char* name);
  // Pointer into `name` just after its last '.', or a constant "" when it has none (no case
  // change, no dot). `name` must not be null (null is answered with the constant "").
  static const char* GetFilePostfix(const char* name);
  // The text up to and including the last path separator; the whole text when there is none.
  // Null yields L"".
  static std::wstring GetParentDir(const wchar_t* path);
  // a + b when a contains no '/' or ends with '/', else a + "/" + b. Always '/' (phone and URL
  // paths). Null counts as "". malloc'ed; the caller frees.
  static char* ConcatFilePath(const char* a, const char* b);
  // The path of a backup item: `nested` gives folder + id[0..2) + separator + id (and, when
  // `create` is set, first creates the one folder folder + id[0..2)); otherwise folder + id.
  // `folder` is expected to end with the separator. Null counts as "".
  static std::wstring ConcatBackupFilePath(const char* folder, const char* id, bool nested,
                                           bool create);
  // The local path separator as one-character constant text ("/" here). Never free.
  static const char* GetPathSeperatorLine();
  static const wchar_t* GetPathSeperatorLineW();
  // The user's temporary folder as the platform gives it ($TMPDIR, else /tmp/), ending with the
  // separator. "" when the platform gives nothing.
  static std::wstring GetTempDir();

  // ---- Files and folders -------------------------------------------------------------------

  // Creates the folder and every missing parent. Returns 0 on success, the platform's
  // "already exists" code (EEXIST) when the path already exists, another errno-style code
  // otherwise (EINVAL for null or empty).
  static int MkDir(const wchar_t* path);
  // True when the path exists (a symbolic link counts when its target exists).
  static bool IsFileExist(const wchar_t* path);
  // The complete contents of the file, read in binary mode (zero bytes kept). "" when the file
  // cannot be opened or read.
  static std::string ReadFileInMemory(const wchar_t* path);
  // Creates or truncates the file and writes `size` bytes of `data` (null data writes nothing).
  // Returns true whenever the file could be opened; a failing write is not reported.
  static bool WriteMemoryToFile(const void* data, uint64_t size, const wchar_t* path);
  // `initial` plus the sizes of all files in `folder` and, recursively, its subfolders. A
  // symbolic link counts with its own size and is never followed (so link loops end); a folder
  // that cannot be enumerated adds nothing; a missing folder returns `initial`. Sparse files
  // count with their logical size.
  static uint64_t CalculateDirSize(const std::wstring& folder, uint64_t initial);
  // The file's time stamp in UTC (this platform keeps no portable creation time, so it is the
  // last modification time), formatted with the caller's printf `format` receiving six ints:
  // year, month (1-12), day, hour, minute, second; at most 23 characters are kept. "" when the
  // path (UTF-8) is not an existing regular file that can be opened for reading, or on any other
  // failure. `format` must be a program constant, never outside input.
  static std::string GetFileCreateTime(const char* path, const char* format);

  // ---- Text --------------------------------------------------------------------------------

  // True when `prefix` is not null and `text` begins with it ("" gives true).
  static bool StartWith(const std::string& text, const char* prefix);
  // True when `suffix` is not null and `text` ends with it ("" gives true).
  static bool EndWith(const std::string& text, const char* suffix);
  // UTF-8 <-> wide through the base library's converters. Null yields an empty string.
  static std::wstring ConvertUtf8ToUnicode(const char* utf8);
  static std::string ConvertUnicodeToUtf8(const wchar_t* wide);
  // a followed by b; null counts as "". malloc'ed; the caller frees.
  static char* ConcatStr(const char* a, const char* b);
  // Copy of `text` with every `oldChar` replaced by `newChar`; null for null text. malloc'ed.
  static char* ReplaceChar(const char* text, char newChar, char oldChar);
  // Replaces every occurrence of `from` in `text`, scanning left to right and resuming after
  // each inserted `to`. Returns the number of replacements; an empty `from` replaces nothing
  // and returns 0.
  static int ReplaceStr(std::string& text, const std::string& from, const std::string& to);
  // Splits `text` at any character of `delims` (runs count as one, leading and trailing ones
  // vanish) and joins the pieces with `joiner` (nothing between them when it is null). Null
  // `delims` means no delimiters. Returns null when `text` is null or no piece remains;
  // otherwise malloc'ed text the caller frees.
  static char* DeleteDelims(const char* text, const char* delims, const char* joiner);
  // Appends to `out` the pieces between separators: consecutive separators give empty pieces, a
  // trailing separator gives no empty last piece, an empty text gives nothing.
  static void SplitWithFlag(const std::string& text, char separator, std::vector<std::string>& out);
  // 0 for null; else the value of the text's leading decimal number (optional leading blanks
  // and sign; 0 when there is none), saturated to the 32-bit range.
  static int32_t GetZeroIntIsNull(const char* text);
  static int32_t GetZeroLongIsNull(const char* text);
  // "" for null or empty text, else a copy.
  static std::string GetEmptyStringIsNull(const char* text);
  // 1 for tab, carriage return and space; 0 for everything else (line feed included).
  static int IsSpace(char c);
  // True when every character is '0'-'9' or `separator` (so "" gives true); false for null.
  static bool IsPhoneFormat(const char* text, char separator);
  // 0 for '0'-'9', '#', '*', '+', ',', ';'; 1 for everything else.
  static int isNotPhoneNumberChar(char c);
  // The first occurrence of the needle bytes inside the buffer; null when not found, when either
  // length is 0 or when the needle is longer than the buffer.
  static const void* MemMem(const void* buffer, size_t bufferLength, const void* needle,
                            size_t needleLength);
  // "#rrggbb" or "rrggbb" read as (red, green, blue). Any other length, or null, gives (0, 0, 0).
  // Each pair is read like std::stoi(pair, nullptr, 16): parsing stops at the first character
  // that is not a hexadecimal digit, and a pair whose first character is not one throws
  // std::invalid_argument("invalid stoi argument").
  static std::tuple<int, int, int> ColorHexToRGB(const char* text);
  // Standard Base64 (RFC 4648 alphabet, '=' padding required, blanks and line breaks ignored)
  // of the first `length` bytes of `text`. "" when the text is null or not valid Base64.
  static std::string Base64Decode(const char* text, size_t length);
  // The SHA-1 hex text (base library) of a + "-" + b; null counts as "".
  static std::string CalcFileID(const char* a, const char* b);
  // A new random (version 4) UUID in lower-case 8-4-4-4-12 form without braces.
  static std::wstring GenerateLowerUuid();

  // ---- Regular expressions (ECMAScript grammar) ---------------------------------------------

  // Every match of `pattern` (case-insensitive) in `text`, in order, each the whole matched
  // text. An empty match is retried at the same position for a non-empty one and otherwise
  // skips one character, so the search always ends. Throws std::regex_error for an invalid
  // pattern.
  static std::vector<std::string> SearchGroup(const std::string& text, const std::string& pattern);
  // A pattern for SearchGroup, compiled once. Compiling costs far more than searching a short
  // text, so a caller that searches with one pattern again and again keeps one of these (a
  // const one may be searched with from several threads at once). Throws std::regex_error for
  // an invalid pattern.
  class GANTLET_API SearchPattern {
   public:
    explicit SearchPattern(const std::string& pattern);
    ~SearchPattern();
    SearchPattern(const SearchPattern&) = delete;
    SearchPattern& operator=(const SearchPattern&) = delete;

   private:
    friend class Utils;
    struct Compiled;
    std::unique_ptr<const Compiled> compiled_;
  };
  // SearchGroup with a compiled pattern: the same matches as with its text.
  static std::vector<std::string> SearchGroup(const std::string& text,
                                              const SearchPattern& pattern);
  // True when the whole `text` matches `pattern` (case-sensitive); on a match the matched text
  // is stored in `*out` when `out` is not null. Throws std::regex_error for an invalid pattern.
  static bool MatchString(const std::string& text, const std::string& pattern,
                          std::string* out = nullptr);

  // ---- Time ----------------------------------------------------------------------------------

  // The current local date-time text in a 24-byte malloc'ed block; the caller frees. Null only
  // when memory runs out.
  static char* GetCurrentDate();
  // Local date-time text of 1970-01-01 00:00:00 UTC + `seconds`. A negative input counts as 0.
  // When that instant lies outside 1970-01-01 00:00:00 .. 3000-12-31 23:59:59 UTC (or cannot be
  // computed), the input is taken to be nanoseconds: base + seconds / 1e9 is tried instead.
  // "" when both fail.
  static std::string Convert1970GMTtoDate(int64_t seconds);
  // As Convert1970GMTtoDate with the base 2001-01-01 00:00:00 UTC.
  static std::string Convert2001GMTtoDate(int64_t seconds);
  // Local date-time text of the instant (seconds since 1970 UTC); "" when it lies outside
  // 1970-01-01 00:00:00 .. 3000-12-31 23:59:59 UTC.
  static std::string ConvertUtcToLocalDate(int64_t seconds);
  // "hh:mm:ss" with hours not wrapped at 24 (up to 7 digits) in a 16-byte malloc'ed block.
  static char* ConvertSecondsToTime(uint32_t seconds);
  // ("YYYY-MM-DD", "YYYY-MM-DD"): the first and last day of the local calendar month holding
  // the instant (seconds since 1970 UTC). Two empty texts when the instant lies outside the
  // range of ConvertUtcToLocalDate.
  static std::pair<std::string, std::string> MonthRange(int64_t seconds);
};

#endif  // GANTLET_UTILS_H_
