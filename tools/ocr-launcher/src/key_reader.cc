#include "key_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "marrow/process.h"

namespace ocr_launcher {
namespace {

namespace fs = std::filesystem;

// Characters Tesseract's English model reads in place of a hexadecimal digit, found by
// measurement (bench/ocr). None of them is a hexadecimal digit.
struct Lookalike {
  std::string_view shown;
  char digit;
};
constexpr Lookalike kLookalikes[] = {
    {"O", '0'}, {"o", '0'}, {"Q", '0'}, {"@", '0'}, {"\u00ae", '0'},  // (R)
    {"l", '1'}, {"I", '1'}, {"i", '1'}, {"|", '1'}, {"\u00a3", 'f'},  // pound sign
    {"#", 'f'}, {"Y", '9'},
};

constexpr std::string_view kLowerDigits = "0123456789abcdef";
constexpr std::string_view kUpperDigits = "ABCDEF";
constexpr char kPathListSeparator = ':';

// The UTF-8 sequence starting at `text[i]` (one byte for ASCII, and for stray continuation bytes).
std::string_view CharAt(std::string_view text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = 1;
  if (lead >= 0xf0) {
    length = 4;
  } else if (lead >= 0xe0) {
    length = 3;
  } else if (lead >= 0xc0) {
    length = 2;
  }
  return text.substr(i, std::min(length, text.size() - i));
}

const Lookalike* FindLookalike(std::string_view ch) {
  for (const Lookalike& l : kLookalikes) {
    if (l.shown == ch)
      return &l;
  }
  return nullptr;
}

bool IsHexOrLookalike(std::string_view ch) {
  if (ch.size() == 1 && (kLowerDigits.find(ch[0]) != std::string_view::npos ||
                         kUpperDigits.find(ch[0]) != std::string_view::npos)) {
    return true;
  }
  return FindLookalike(ch) != nullptr;
}

bool LooksLikeGroup(std::string_view word) {
  size_t chars = 0, strange = 0;
  for (size_t i = 0; i < word.size();) {
    const std::string_view ch = CharAt(word, i);
    ++chars;
    if (!IsHexOrLookalike(ch))
      ++strange;
    i += ch.size();
  }
  return chars >= 3 && chars <= 6 && strange <= 1;
}

bool ParseInt(std::string_view text, int* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> SplitFields(std::string_view row) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = row.find('\t', start);
    fields.push_back(row.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos)
      return fields;
    start = tab + 1;
  }
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \r\n\t\f");
  if (first == std::string_view::npos)
    return "";
  const size_t last = text.find_last_not_of(" \r\n\t\f");
  return std::string(text.substr(first, last - first + 1));
}

// The restricted line covering the same stretch of the picture as `line`, or null.
const OcrLine* MatchingLine(const OcrLine& line, const std::vector<OcrLine>& candidates) {
  const OcrLine* best = nullptr;
  long bestArea = 0;
  for (const OcrLine& c : candidates) {
    const int v = std::min(line.top + line.height, c.top + c.height) - std::max(line.top, c.top);
    const int h = std::min(line.left + line.width, c.left + c.width) - std::max(line.left, c.left);
    if (v <= 0 || h <= 0 || 2 * v < std::min(line.height, c.height))
      continue;
    const long area = static_cast<long>(v) * h;
    if (area > bestArea) {
      bestArea = area;
      best = &c;
    }
  }
  return best;
}

std::string RunError(const std::string& program, const BASProcessResult& r) {
  if (!r.started)
    return "cannot run " + program + ": " + r.error;
  std::string message = program + " failed";
  if (r.termSignal != 0) {
    message += " (signal " + std::to_string(r.termSignal) + ")";
  } else {
    message += " (exit status " + std::to_string(r.exitCode) + ")";
  }
  const std::string detail = Trim(r.errorOutput);
  if (!detail.empty())
    message += ": " + detail;
  return message;
}

bool IsExecutableFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status))
    return false;
  const fs::perms p = status.permissions();
  return (p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

bool SameEntry(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::vector<OcrLine> ParseTsv(std::string_view tsv) {
  // Columns: level page block paragraph line word left top width height confidence text.
  // Level 4 rows open a line, level 5 rows are its words.
  std::vector<OcrLine> lines;
  size_t start = 0;
  while (start < tsv.size()) {
    size_t end = tsv.find('\n', start);
    if (end == std::string_view::npos)
      end = tsv.size();
    const std::vector<std::string_view> f = SplitFields(tsv.substr(start, end - start));
    start = end + 1;
    int level = 0;
    if (f.size() < 12 || !ParseInt(f[0], &level))
      continue;
    if (level == 4) {
      OcrLine line;
      if (ParseInt(f[2], &line.block) && ParseInt(f[6], &line.left) && ParseInt(f[7], &line.top) &&
          ParseInt(f[8], &line.width) && ParseInt(f[9], &line.height)) {
        lines.push_back(std::move(line));
      }
    } else if (level == 5 && !lines.empty()) {
      std::string word = Trim(f[11]);
      if (!word.empty())
        lines.back().words.push_back(std::move(word));
    }
  }
  return lines;
}

bool LooksLikeKeyLine(const std::vector<std::string>& words) {
  if (words.size() < 3 || words.size() > 8)
    return false;
  const auto groups = std::count_if(words.begin(), words.end(),
                                    [](const std::string& w) { return LooksLikeGroup(w); });
  return 4 * static_cast<size_t>(groups) >= 3 * words.size();
}

std::string MapLookalikes(std::string_view word) {
  std::string mapped;
  for (size_t i = 0; i < word.size();) {
    const std::string_view ch = CharAt(word, i);
    const Lookalike* l = FindLookalike(ch);
    if (l != nullptr) {
      mapped += l->digit;
    } else {
      mapped += ch;
    }
    i += ch.size();
  }
  return mapped;
}

std::string ComposeText(const std::vector<OcrLine>& plain, const std::vector<OcrLine>& restricted,
                        bool mapLookalikes) {
  std::string text;
  bool first = true;
  int block = 0;
  for (const OcrLine& line : plain) {
    if (line.words.empty())
      continue;
    if (!first && line.block != block)
      text += '\n';
    first = false;
    block = line.block;

    const std::vector<std::string>* words = &line.words;
    const bool keyLike = LooksLikeKeyLine(line.words);
    if (keyLike) {
      const OcrLine* match = MatchingLine(line, restricted);
      if (match != nullptr && !match->words.empty())
        words = &match->words;
    }
    for (size_t i = 0; i < words->size(); ++i) {
      if (i > 0)
        text += ' ';
      text += keyLike && mapLookalikes ? MapLookalikes((*words)[i]) : (*words)[i];
    }
    text += '\n';
  }
  return text;
}

std::string AllowList(bool upperCaseDigits) {
  std::string list(kLowerDigits);
  if (upperCaseDigits)
    list += kUpperDigits;
  for (const Lookalike& l : kLookalikes)
    list += l.shown;
  list += ' ';  // without it every line is read as one word
  return list;
}

std::vector<std::string> TesseractArguments(const std::string& program, const std::string& image,
                                            const ReadSettings& settings, bool restricted) {
  std::vector<std::string> argv = {program, image, "stdout", "--psm",
                                   std::to_string(settings.pageSegmentation)};
  if (restricted) {
    argv.push_back("-c");
    argv.push_back("tessedit_char_whitelist=" + AllowList(settings.upperCaseDigits));
  }
  argv.insert(argv.end(), settings.extraArguments.begin(), settings.extraArguments.end());
  argv.push_back("tsv");
  return argv;
}

ReadResult ReadKeyText(const std::string& program, const std::string& image,
                       const ReadSettings& settings) {
  ReadResult result;
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kSeparate;

  const BASProcessResult plainRun =
      BASProcess::Run(TesseractArguments(program, image, settings, false), options);
  if (!plainRun.Succeeded()) {
    result.exitCode = plainRun.started && plainRun.exitCode > 0 ? plainRun.exitCode : 1;
    result.error = RunError(program, plainRun);
    return result;
  }
  const std::vector<OcrLine> plain = ParseTsv(plainRun.output);

  std::vector<OcrLine> restricted;
  const bool anyKeyLine = std::any_of(plain.begin(), plain.end(),
                                      [](const OcrLine& l) { return LooksLikeKeyLine(l.words); });
  if (settings.restrictKeyLines && anyKeyLine) {
    const BASProcessResult restrictedRun =
        BASProcess::Run(TesseractArguments(program, image, settings, true), options);
    if (!restrictedRun.Succeeded()) {
      result.exitCode =
          restrictedRun.started && restrictedRun.exitCode > 0 ? restrictedRun.exitCode : 1;
      result.error = RunError(program, restrictedRun);
      return result;
    }
    restricted = ParseTsv(restrictedRun.output);
  }

  result.ok = true;
  result.exitCode = 0;
  result.text = ComposeText(plain, restricted, settings.mapLookalikes);
  return result;
}

std::string FindTesseract(const std::string& ownPath, std::string* error) {
  if (const char* chosen = std::getenv("OSTREVAN_TESSERACT"); chosen != nullptr && *chosen) {
    return chosen;
  }
  const fs::path own(ownPath);
  const fs::path ownFolder = own.parent_path();
  std::vector<fs::path> candidates = {"/usr/bin/tesseract"};
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const size_t sep = rest.find(kPathListSeparator);
      const std::string_view folder = rest.substr(0, sep);
      if (!folder.empty())
        candidates.push_back(fs::path(folder) / "tesseract");
      if (sep == std::string_view::npos)
        break;
      rest.remove_prefix(sep + 1);
    }
  }
  for (const fs::path& candidate : candidates) {
    if (!IsExecutableFile(candidate))
      continue;
    if (SameEntry(candidate, own) || SameEntry(candidate.parent_path(), ownFolder))
      continue;
    return candidate.string();
  }
  if (error != nullptr) {
    *error =
        "Tesseract is not installed: no program \"tesseract\" in /usr/bin or on PATH (set "
        "OSTREVAN_TESSERACT to its path)";
  }
  return "";
}

}  // namespace ocr_launcher
