// The utility library's text, path and time helpers, the chat export's date conversion and the
// backend's reading of the backup key from OCR text.
//
// Input: split at NUL bytes into a text, a second text (delimiters, a needle, a search string)
// and a third (a joiner, a replacement). Its first eight bytes also serve as a number of seconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "gantlet/utils.h"
#include "module_backup.h"
#include "module_chat.h"

namespace {

constexpr char kKeyPattern[] =
    "([a-fA-F0-9]{4}[^\\s]* [a-fA-F0-9]{4}[^\\s]* [a-fA-F0-9]{4}[^\\s]* [a-fA-F0-9]{4})";

bool IsDateText(const std::string& text) {
  return text.empty() || (text.size() == 19 && text[4] == '-' && text[7] == '-' &&
                          text[10] == ' ' && text[13] == ':' && text[16] == ':');
}

bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void CheckPaths(const std::string& text) {
  const std::string name = Utils::GetFileName(text.c_str());
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, name);
  FUZZ_CHECK(name.size() <= text.size(), name);

  const std::string stem = Utils::GetFileNameWithoutExt(text.c_str());
  FUZZ_CHECK(text.compare(0, stem.size(), stem) == 0, stem);

  const char* postfix = Utils::GetFilePostfix(text.c_str());
  const bool inside = postfix >= text.c_str() && postfix <= text.c_str() + text.size();
  FUZZ_CHECK(inside || *postfix == '\0', "postfix points elsewhere");
  FUZZ_CHECK(std::strchr(postfix, '.') == nullptr, postfix);
}

void CheckTexts(const std::string& text, const std::string& second, const std::string& third) {
  std::string replaced = text;
  const int count = Utils::ReplaceStr(replaced, second, third);
  FUZZ_CHECK(count >= 0 && (!second.empty() || count == 0), "replacement count");
  FUZZ_CHECK(replaced.size() + static_cast<size_t>(count) * second.size() ==
                 text.size() + static_cast<size_t>(count) * third.size(),
             "replaced text has the wrong size");

  if (char* joined = Utils::DeleteDelims(text.c_str(), second.c_str(), third.c_str())) {
    const std::string result(joined);
    std::free(joined);
    if (third.find_first_of(second) == std::string::npos && !second.empty())
      FUZZ_CHECK(result.find_first_of(second) == std::string::npos, result);
  }

  const char separator = second.empty() ? ',' : second[0];
  std::vector<std::string> pieces;
  Utils::SplitWithFlag(text, separator, pieces);
  std::string rejoined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(pieces[i].find(separator) == std::string::npos, pieces[i]);
    rejoined += (i > 0 ? std::string(1, separator) : std::string()) + pieces[i];
  }
  if (!text.empty() && text.back() == separator)
    rejoined += separator;
  FUZZ_CHECK(rejoined == text, "split pieces do not rejoin to the text: " + rejoined);

  const std::string decoded = Utils::Base64Decode(text.data(), text.size());
  FUZZ_CHECK(decoded.size() <= text.size() * 3 / 4, "decoded longer than possible");

  if (const void* found = Utils::MemMem(text.data(), text.size(), second.data(), second.size())) {
    const char* at = static_cast<const char*>(found);
    FUZZ_CHECK(at >= text.data() && at + second.size() <= text.data() + text.size() &&
                   std::memcmp(at, second.data(), second.size()) == 0,
               "MemMem found something else");
  } else if (!second.empty()) {
    FUZZ_CHECK(text.find(second) == std::string::npos, "MemMem missed the needle");
  }

  char* path = Utils::ConcatFilePath(text.c_str(), second.c_str());
  FUZZ_CHECK(path != nullptr, "no joined path");
  std::free(path);
  char* swapped = Utils::ReplaceChar(text.c_str(), 'x', separator);
  FUZZ_CHECK(swapped != nullptr && std::strlen(swapped) == std::strlen(text.c_str()),
             "ReplaceChar");
  std::free(swapped);
  Utils::GetZeroIntIsNull(text.c_str());
  Utils::IsPhoneFormat(text.c_str(), separator);
  try {
    Utils::ColorHexToRGB(text.c_str());
  } catch (const std::invalid_argument&) {
    // documented for a pair that does not start with a hexadecimal digit
  }
}

void CheckTimes(const std::string& text, int64_t seconds) {
  FUZZ_CHECK(IsDateText(Utils::Convert1970GMTtoDate(seconds)), "1970-based date");
  FUZZ_CHECK(IsDateText(Utils::Convert2001GMTtoDate(seconds)), "2001-based date");
  FUZZ_CHECK(IsDateText(Utils::ConvertUtcToLocalDate(seconds)), "local date");
  const auto [first, last] = Utils::MonthRange(seconds);
  FUZZ_CHECK((first.empty() && last.empty()) ||
                 (first.size() == 10 && last.size() == 10 && first.compare(0, 8, last, 0, 8) == 0),
             first + " .. " + last);
  char* time = Utils::ConvertSecondsToTime(static_cast<uint32_t>(seconds));
  FUZZ_CHECK(time != nullptr && std::strlen(time) >= 8 && std::strlen(time) < 16, "time text");
  std::free(time);
  FUZZ_CHECK(IsDateText(fernhook::ModuleChat::MillisToDate(text.c_str())), "millis date");
}

void CheckOcrKey(const std::string& text) {
  const std::string key = fernhook::KeyFromOcrText(text);
  for (char c : key)
    FUZZ_CHECK(IsAlphanumeric(c), key);

  // The key search goes line by line and leaves out lines with very long runs of non-blank
  // characters; where there are none, it finds what one search over the whole text finds.
  size_t run = 0;
  for (char c : text) {
    run = std::strchr(" \t\n\v\f\r", c) != nullptr && c != '\0' ? 0 : run + 1;
    if (run > fernhook::kMaxOcrRunBytes)
      return;
  }
  // Compiled once, as the key reading does: compiling costs far more than these searches.
  static const Utils::SearchPattern keyPattern(kKeyPattern);
  std::string whole;
  for (const std::string& match : Utils::SearchGroup(text, keyPattern)) {
    for (char c : match) {
      if (IsAlphanumeric(c))
        whole += c;
    }
  }
  FUZZ_CHECK(whole == key, "line by line: " + key + ", whole text: " + whole);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = fuzz::SplitSections(input, std::string_view("\0", 1));
  const std::string text(parts[0]);
  const std::string second(parts.size() > 1 ? parts[1] : std::string_view());
  const std::string third(parts.size() > 2 ? parts[2] : std::string_view());
  int64_t seconds = 0;
  std::memcpy(&seconds, data, size < sizeof(seconds) ? size : sizeof(seconds));

  CheckPaths(text);
  CheckTexts(text, second, third);
  CheckTimes(text, seconds);
  CheckOcrKey(text);
  return 0;
}
