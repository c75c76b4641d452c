#include "key_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <system_error>
#include <utility>

#include "marrow/process.h"
#include "picture.h"

namespace ocr_launcher {
namespace {

namespace fs = std::filesystem;

// Characters Tesseract's English model reads in place of a hexadecimal digit, found by
// measurement (bench/ocr). None of them is a hexadecimal digit.
struct Lookalike {
  std::string_view shown;
  char digit;
};
// U+00AE is the registered sign, U+00A3 the pound sign.
constexpr Lookalike kLookalikes[] = {
    {"O", '0'}, {"o", '0'}, {"Q", '0'}, {"@", '0'},      {"\u00ae", '0'}, {"l", '1'},
    {"I", '1'}, {"i", '1'}, {"|", '1'}, {"\u00a3", 'f'}, {"#", 'f'},      {"Y", '9'},
};

constexpr std::string_view kLowerLetters = "abcdef";
constexpr std::string_view kUpperLetters = "ABCDEF";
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
  if (ch.size() == 1 && std::isxdigit(static_cast<unsigned char>(ch[0]))) {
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

bool ParseDouble(std::string_view text, double* value) {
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

// The line of `candidates` covering the same stretch of the picture as `line`, or null.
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

size_t CharCount(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); i += CharAt(text, i).size())
    ++chars;
  return chars;
}

bool IsFourDigitGroup(const OcrWord& word) {
  return CharCount(word.text) == 4;
}

// The words of `from` whose middle lies within `word`'s stretch, in order.
std::vector<const OcrWord*> WordsWithin(const OcrWord& word, const OcrLine* from) {
  std::vector<const OcrWord*> within;
  if (from == nullptr)
    return within;
  for (const OcrWord& w : from->words) {
    const int middle = w.left + w.width / 2;
    if (middle >= word.left && middle < word.left + word.width)
      within.push_back(&w);
  }
  return within;
}

void AppendWord(std::string* text, std::string_view word) {
  if (!text->empty() && text->back() != '\n')
    *text += ' ';
  *text += word;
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

bool IsHexGroup(std::string_view word) {
  return word.size() == 4 && std::all_of(word.begin(), word.end(), [](char ch) {
           return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
         });
}

// Tesseract sometimes splits a group ("3f 9a") or runs two together: when the line's
// hexadecimal digits still number sixteen, they are regrouped by four; else false.
bool RegroupDigits(const OcrLine& line, std::vector<std::string>* groups) {
  std::string digits;
  for (const OcrWord& w : line.words) {
    for (char ch : w.text) {
      if (!std::isxdigit(static_cast<unsigned char>(ch)))
        return false;
      digits += ch;
    }
  }
  if (digits.size() != 16)
    return false;
  groups->clear();
  for (size_t g = 0; g < 4; ++g)
    groups->push_back(digits.substr(4 * g, 4));
  return true;
}

bool SameGroup(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Upper(std::string text) {
  for (char& ch : text)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The lines of a reading of stacked pictures that fall within rows [first, end), as one line.
OcrLine LineWithin(const std::vector<OcrLine>& lines, int first, int end) {
  OcrLine merged;
  for (const OcrLine& l : lines) {
    const int middle = l.top + l.height / 2;
    if (middle >= first && middle < end)
      merged.words.insert(merged.words.end(), l.words.begin(), l.words.end());
  }
  std::sort(merged.words.begin(), merged.words.end(),
            [](const OcrWord& a, const OcrWord& b) { return a.left < b.left; });
  return merged;
}

std::string PgmBytes(const GrayImage& image) {
  std::string bytes =
      "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  bytes.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  return bytes;
}

// Pass 1's reading of a group, lookalikes mapped. One wide glyph is sometimes read as two
// lookalikes of the same digit (a slashed "0" as "Q@"): a group of five that holds such a pair
// is taken as four, with the pair as one digit.
std::string MapPlainGroup(std::string_view word) {
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < word.size(); i += chars.back().size())
    chars.push_back(CharAt(word, i));
  if (chars.size() == 5) {
    for (size_t i = 0; i + 1 < chars.size(); ++i) {
      const Lookalike* a = FindLookalike(chars[i]);
      const Lookalike* b = FindLookalike(chars[i + 1]);
      if (a != nullptr && b != nullptr && a->digit == b->digit) {
        chars.erase(chars.begin() + static_cast<long>(i));
        std::string joined;
        for (std::string_view ch : chars)
          joined += ch;
        return MapLookalikes(joined, DigitCase::kLower);
      }
    }
  }
  return MapLookalikes(word, DigitCase::kLower);
}

// What one reading offers for one group place.
struct GroupOffer {
  bool valid = false;
  std::string group;
  double confidence = -1;
  bool doubtful = false;
};

// The four offers of `line` (lookalikes mapped and stray marks dropped when `isPlain`), or none.
std::vector<GroupOffer> Offers(const OcrLine* line, bool isPlain, double uncertainBelow) {
  if (line == nullptr)
    return {};
  OcrLine words = *line;
  if (isPlain) {
    words.words.erase(std::remove_if(words.words.begin(), words.words.end(),
                                     [](const OcrWord& w) { return !LooksLikeGroup(w.text); }),
                      words.words.end());
    for (OcrWord& w : words.words)
      w.text = MapPlainGroup(w.text);
  }
  std::vector<GroupOffer> offers(4);
  if (words.words.size() == 4) {
    bool any = false;
    for (size_t g = 0; g < 4; ++g) {
      const OcrWord& w = words.words[g];
      if (!IsHexGroup(w.text))
        continue;
      offers[g] = {true, w.text, w.confidence, w.confidence >= 0 && w.confidence < uncertainBelow};
      any = true;
    }
    return any ? offers : std::vector<GroupOffer>{};
  }
  // Regrouped digits are doubted: where the word breaks were is a guess.
  std::vector<std::string> groups;
  if (!RegroupDigits(words, &groups))
    return {};
  for (size_t g = 0; g < 4; ++g)
    offers[g] = {true, groups[g], -1, true};
  return offers;
}

// A run of inked columns of a cut-out line.
struct ColumnRun {
  int left;
  int right;  // exclusive
  long ink;
};

// The inked pixels of column `x` of `binary` over rows [top, end).
long ColumnInk(const GrayImage& binary, int x, int top, int end) {
  long ink = 0;
  for (int y = top; y < end; ++y)
    ink += binary.At(x, y) < 128;
  return ink;
}

// The runs of inked columns of `binary` within [left, right) over rows [top, end), specks (less
// than 3 % of the ink) dropped.
std::vector<ColumnRun> InkRuns(const GrayImage& binary, int left, int right, int top, int end) {
  left = std::clamp(left, 0, binary.width);
  right = std::clamp(right, left, binary.width);
  std::vector<ColumnRun> runs;
  long total = 0;
  for (int x = left; x < right; ++x) {
    const long ink = ColumnInk(binary, x, top, end);
    if (ink == 0)
      continue;
    total += ink;
    if (!runs.empty() && runs.back().right == x) {
      runs.back().right = x + 1;
      runs.back().ink += ink;
    } else {
      runs.push_back({x, x + 1, ink});
    }
  }
  runs.erase(std::remove_if(runs.begin(), runs.end(),
                            [&](const ColumnRun& r) { return r.ink * 100 < total * 3; }),
             runs.end());
  return runs;
}

// The glyphs of a whole cut-out key line, group by group: its runs of inked columns split at the
// three widest gaps, which must be clearly wider (one and a half times) than every other gap.
// A group whose glyphs touch or break has other than four runs; the glyph reading leaves it out.
// Empty when the line does not split so.
std::vector<std::vector<ColumnRun>> SplitKeyLine(const GrayImage& binary, int top, int end) {
  const std::vector<ColumnRun> runs = InkRuns(binary, 0, binary.width, top, end);
  if (runs.size() < 4)
    return {};
  std::vector<size_t> byGap(runs.size() - 1);  // run i is followed by gap i
  for (size_t i = 0; i < byGap.size(); ++i)
    byGap[i] = i;
  const auto gap = [&runs](size_t i) { return runs[i + 1].left - runs[i].right; };
  std::sort(byGap.begin(), byGap.end(), [&](size_t a, size_t b) { return gap(a) > gap(b); });
  const int narrowestBetweenGroups = gap(byGap[2]);
  const int widestInGroup = byGap.size() > 3 ? gap(byGap[3]) : 0;
  if (2 * narrowestBetweenGroups < 3 * widestInGroup)
    return {};
  std::sort(byGap.begin(), byGap.begin() + 3);
  std::vector<std::vector<ColumnRun>> groups(4);
  size_t group = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    groups[group].push_back(runs[i]);
    if (group < 3 && i == byGap[group])
      ++group;
  }
  return groups;
}

// Two glyphs that touch ("fc" in a small proportional font) make one run about twice as wide
// as a glyph: in a group of three runs (or two), one of them that wide (against the line's
// glyphs in groups of four) is cut at its faintest column near its middle.
void SplitTouchingGlyphs(const GrayImage& binary, int top, int end,
                         std::vector<std::vector<ColumnRun>>* groups) {
  std::vector<int> widths;
  for (const std::vector<ColumnRun>& g : *groups) {
    if (g.size() == 4) {
      for (const ColumnRun& r : g)
        widths.push_back(r.right - r.left);
    }
  }
  if (widths.empty())
    return;
  std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
  const int glyphWidth = widths[widths.size() / 2];
  for (std::vector<ColumnRun>& g : *groups) {
    // Two pairs make a group of two runs, each cut in turn.
    while (g.size() == 2 || g.size() == 3) {
      const auto wide =
          std::max_element(g.begin(), g.end(), [](const ColumnRun& a, const ColumnRun& b) {
            return a.right - a.left < b.right - b.left;
          });
      const int width = wide->right - wide->left;
      if (2 * width < 3 * glyphWidth)
        break;
      std::vector<long> ink(width);  // of each column of the run
      for (int x = 0; x < width; ++x)
        ink[x] = ColumnInk(binary, wide->left + x, top, end);
      // The middle of the longest stretch of faintest columns: where a crossbar alone joins
      // the two, its middle.
      const int from = width * 3 / 10, to = width * 7 / 10;
      const long faintest = *std::min_element(ink.begin() + from, ink.begin() + to);
      int cut = from, longest = 0;
      for (int x = from; x < to;) {
        int stretch = 0;
        while (x + stretch < to && ink[x + stretch] == faintest)
          ++stretch;
        if (stretch > longest) {
          longest = stretch;
          cut = x + stretch / 2;
        }
        x += std::max(stretch, 1);
      }
      ColumnRun second{wide->left + cut, wide->right, 0};
      second.ink = std::accumulate(ink.begin() + cut, ink.end(), 0L);
      wide->right = second.left;
      wide->ink -= second.ink;
      g.insert(wide + 1, second);
    }
  }
}

// Columns [left, right) and rows [top, end) of `image` with `padding` white pixels around.
GrayImage Crop(const GrayImage& image, int left, int right, int top, int end, int padding) {
  GrayImage out = MakeImage(right - left + 2 * padding, end - top + 2 * padding, 255);
  for (int y = top; y < end; ++y) {
    for (int x = left; x < right; ++x)
      out.At(x - left + padding, y - top + padding) = image.At(x, y);
  }
  return out;
}

// The rows of `binary` holding ink, as [first, end); empty when none does.
RowRange InkRows(const GrayImage& binary) {
  RowRange rows{binary.height, 0};
  for (int y = 0; y < binary.height; ++y) {
    for (int x = 0; x < binary.width; ++x) {
      if (binary.At(x, y) < 128) {
        rows.first = std::min(rows.first, y);
        rows.end = y + 1;
        break;
      }
    }
  }
  return rows;
}

}  // namespace

bool LineReading::Settled() const {
  return std::all_of(settled.begin(), settled.end(), [](bool s) { return s; });
}

std::vector<std::string> OcrLine::Texts() const {
  std::vector<std::string> texts;
  for (const OcrWord& w : words)
    texts.push_back(w.text);
  return texts;
}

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
      OcrWord word;
      word.text = Trim(f[11]);
      if (!word.text.empty() && ParseInt(f[6], &word.left) && ParseInt(f[8], &word.width)) {
        ParseInt(f[7], &word.top);
        ParseInt(f[9], &word.height);
        ParseDouble(f[10], &word.confidence);
        lines.back().words.push_back(std::move(word));
      }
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

bool IsKeyLine(const OcrLine& line) {
  return line.inKeyBlock || LooksLikeKeyLine(line.Texts());
}

void MarkKeyBlock(std::vector<OcrLine>* lines) {
  std::vector<size_t> keyLines;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (LooksLikeKeyLine((*lines)[i].Texts()))
      keyLines.push_back(i);
  }
  if (keyLines.size() < 2)
    return;
  int left = std::numeric_limits<int>::max(), right = std::numeric_limits<int>::min();
  std::vector<double> heights, spacings;
  std::vector<double> columns[4];  // the left edges of the groups of lines of four
  for (size_t k = 0; k < keyLines.size(); ++k) {
    const std::vector<OcrWord>& words = (*lines)[keyLines[k]].words;
    const bool fourGroups =
        words.size() == 4 && std::all_of(words.begin(), words.end(),
                                         [](const OcrWord& w) { return LooksLikeGroup(w.text); });
    for (size_t w = 0; w < words.size(); ++w) {
      if (!LooksLikeGroup(words[w].text) || words[w].height <= 0)
        continue;
      left = std::min(left, words[w].left);
      right = std::max(right, words[w].left + words[w].width);
      heights.push_back(words[w].height);
      if (fourGroups)
        columns[w].push_back(words[w].left);
    }
    if (k > 0)
      spacings.push_back((*lines)[keyLines[k]].top - (*lines)[keyLines[k - 1]].top);
  }
  if (heights.empty())
    return;
  const double digit = Median(heights);
  const double spacing = Median(spacings);
  // Four words at the groups' places, at least two of them looking like groups.
  const auto linesUp = [&](const std::vector<OcrWord>& words) {
    if (words.size() != 4)
      return false;
    int groups = 0;
    for (size_t w = 0; w < 4; ++w) {
      if (columns[w].empty() || std::abs(words[w].left - Median(columns[w])) > digit)
        return false;
      groups += LooksLikeGroup(words[w].text);
    }
    return groups >= 2;
  };
  for (size_t i = 0; i < lines->size(); ++i) {
    OcrLine& line = (*lines)[i];
    if (line.words.empty() || std::binary_search(keyLines.begin(), keyLines.end(), i))
      continue;
    const bool nextToBlock = std::any_of(keyLines.begin(), keyLines.end(), [&](size_t k) {
      return std::abs((*lines)[k].top - line.top) <= 1.5 * spacing;
    });
    if (!nextToBlock)
      continue;
    std::vector<OcrWord> within;
    std::vector<std::string> texts;
    for (const OcrWord& w : line.words) {
      if (w.left + w.width >= left - digit && w.left <= right + digit) {
        within.push_back(w);
        texts.push_back(w.text);
      }
    }
    const bool marksBeside = within.size() < line.words.size() && LooksLikeKeyLine(texts);
    if (!marksBeside && !linesUp(within))
      continue;
    line.inKeyBlock = !marksBeside;
    line.words = std::move(within);
    int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    line.left = std::numeric_limits<int>::max();
    int end = std::numeric_limits<int>::min();
    for (const OcrWord& w : line.words) {
      line.left = std::min(line.left, w.left);
      end = std::max(end, w.left + w.width);
      top = std::min(top, w.top);
      bottom = std::max(bottom, w.top + w.height);
    }
    line.top = top;
    line.width = end - line.left;
    line.height = bottom - top;
  }
}

std::string MapLookalikes(std::string_view word, DigitCase digitCase) {
  std::string mapped;
  for (size_t i = 0; i < word.size();) {
    const std::string_view ch = CharAt(word, i);
    const Lookalike* l = FindLookalike(ch);
    if (l == nullptr) {
      mapped += ch;
    } else if (digitCase == DigitCase::kUpper) {
      mapped += static_cast<char>(std::toupper(static_cast<unsigned char>(l->digit)));
    } else {
      mapped += l->digit;
    }
    i += ch.size();
  }
  return mapped;
}

DigitCase DetectCase(const std::vector<OcrLine>& plain) {
  size_t lower = 0, upper = 0;
  for (const OcrLine& line : plain) {
    if (!IsKeyLine(line))
      continue;
    for (const OcrWord& w : line.words) {
      for (char ch : w.text) {
        lower += ch >= 'a' && ch <= 'f';
        upper += ch >= 'A' && ch <= 'F';
      }
    }
  }
  return upper > lower ? DigitCase::kUpper : DigitCase::kLower;
}

std::string AllowList(Pass pass, DigitCase digitCase) {
  if (pass == Pass::kPlain)
    return "";
  std::string list = "0123456789";
  if (digitCase != DigitCase::kUpper)
    list += kLowerLetters;
  if (digitCase == DigitCase::kUpper || digitCase == DigitCase::kBoth)
    list += kUpperLetters;
  if (pass == Pass::kLookalike) {
    for (const Lookalike& l : kLookalikes)
      list += l.shown;
  }
  list += ' ';
  return list;
}

std::vector<std::string> TesseractArguments(const std::string& program, const std::string& image,
                                            const ReadSettings& settings, Pass pass,
                                            DigitCase digitCase) {
  std::vector<std::string> argv = {program, image, "stdout", "--psm",
                                   std::to_string(settings.pageSegmentation)};
  if (pass != Pass::kPlain) {
    argv.push_back("-c");
    argv.push_back("tessedit_char_whitelist=" + AllowList(pass, digitCase));
  }
  argv.insert(argv.end(), settings.extraArguments.begin(), settings.extraArguments.end());
  argv.push_back("tsv");
  return argv;
}

bool NeedsLookalikePass(const std::vector<OcrLine>& plain, const std::vector<OcrLine>& hex) {
  for (const OcrLine& line : plain) {
    if (!IsKeyLine(line))
      continue;
    const OcrLine* h = MatchingLine(line, hex);
    if (h == nullptr || h->words.empty() ||
        !std::all_of(h->words.begin(), h->words.end(), IsFourDigitGroup)) {
      return true;
    }
  }
  return false;
}

namespace {

// True when every group place of `reading` holds a group.
bool EveryGroupRead(const LineReading& reading) {
  return std::none_of(reading.groups.begin(), reading.groups.end(),
                      [](const std::string& group) { return group.empty(); });
}

// ChooseLineReading, except that a group place no reading offers a group for is kept, empty
// (uncertain and unsettled), where ChooseLineReading gives up the line.
LineReading VoteGroups(const OcrLine* binary, const OcrLine* grey, const OcrLine* plain,
                       double uncertainBelow) {
  // Each reading offers a value for each of the four group places: its word there when it has
  // four words and that one is a group, or, regrouped, all four when its digits still number
  // sixteen. Each place takes the value most readings agree on, the more confident breaking
  // ties; a reading that lost one group still helps with the other three.
  std::vector<GroupOffer> offers[3] = {Offers(binary, false, uncertainBelow),
                                       Offers(grey, false, uncertainBelow),
                                       Offers(plain, true, uncertainBelow)};
  // The plain reading only votes: alone it is what passes 2 and 3 are there to improve.
  if (offers[0].empty() && offers[1].empty())
    return {};
  LineReading chosen;
  for (size_t g = 0; g < 4; ++g) {
    const GroupOffer* best = nullptr;
    size_t bestVotes = 0, count = 0;
    for (const std::vector<GroupOffer>& mine : offers) {
      if (mine.empty() || !mine[g].valid)
        continue;
      ++count;
      size_t votes = 0;
      for (const std::vector<GroupOffer>& other : offers)
        votes += !other.empty() && other[g].valid && SameGroup(mine[g].group, other[g].group);
      if (votes > bestVotes || (votes == bestVotes && mine[g].confidence > best->confidence)) {
        bestVotes = votes;
        best = &mine[g];
      }
    }
    if (best == nullptr) {
      chosen.groups.emplace_back();
      chosen.uncertain.push_back(true);
      chosen.settled.push_back(false);
      continue;
    }
    chosen.groups.push_back(best->group);
    chosen.uncertain.push_back(bestVotes < count || best->doubtful);
    chosen.settled.push_back(bestVotes >= 2);
  }
  return chosen;
}

}  // namespace

LineReading ChooseLineReading(const OcrLine* binary, const OcrLine* grey, const OcrLine* plain,
                              double uncertainBelow) {
  LineReading chosen = VoteGroups(binary, grey, plain, uncertainBelow);
  return EveryGroupRead(chosen) ? chosen : LineReading{};
}

double EstimateSkew(const std::vector<OcrLine>& plain) {
  std::vector<double> slopes;
  for (const OcrLine& line : plain) {
    if (!IsKeyLine(line))
      continue;
    // Least squares of the word bottoms over the word middles.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const OcrWord& w : line.words) {
      if (w.height <= 0)
        continue;
      const double x = w.left + w.width / 2.0, y = w.top + w.height;
      n += 1;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    const double spread = n * sxx - sx * sx;
    if (n >= 3 && spread > 0)
      slopes.push_back((n * sxy - sx * sy) / spread);
  }
  return slopes.empty() ? 0.0 : std::atan(Median(slopes));
}

std::string ComposeText(const std::vector<OcrLine>& plain, const std::vector<OcrLine>& hex,
                        const std::vector<OcrLine>& lookalike, DigitCase digitCase,
                        const std::vector<LineReading>* lineReadings,
                        std::vector<int>* uncertainGroups) {
  std::string text;
  int block = 0;
  int groupsBefore = 0;  // key groups written so far
  for (size_t index = 0; index < plain.size(); ++index) {
    const OcrLine& line = plain[index];
    if (line.words.empty())
      continue;
    if (!text.empty() && line.block != block)
      text += '\n';
    block = line.block;

    const LineReading* cut = lineReadings != nullptr && index < lineReadings->size() &&
                                     !(*lineReadings)[index].groups.empty()
                                 ? &(*lineReadings)[index]
                                 : nullptr;
    if (!IsKeyLine(line)) {
      for (const OcrWord& w : line.words)
        AppendWord(&text, w.text);
      text += '\n';
      continue;
    }
    // Passes 2 and 3 for this line, when they ran.
    std::vector<std::string> passWords;
    const OcrLine* h = MatchingLine(line, hex);
    const OcrLine* l = MatchingLine(line, lookalike);
    if (h != nullptr && !h->words.empty()) {
      // Pass 2's groups, each one that is not four digits long replaced by pass 3's reading
      // of the same stretch when there is one.
      for (const OcrWord& w : h->words) {
        const std::vector<const OcrWord*> better =
            IsFourDigitGroup(w) ? std::vector<const OcrWord*>{} : WordsWithin(w, l);
        if (better.empty()) {
          passWords.push_back(w.text);
        } else {
          for (const OcrWord* b : better)
            passWords.push_back(MapLookalikes(b->text, digitCase));
        }
      }
    } else {
      for (const OcrWord& w : (l != nullptr && !l->words.empty() ? *l : line).words)
        passWords.push_back(MapLookalikes(w.text, digitCase));
    }
    const bool passGroups =
        passWords.size() == 4 && std::all_of(passWords.begin(), passWords.end(),
                                             [](const std::string& w) { return IsHexGroup(w); });
    if (cut != nullptr) {
      for (size_t g = 0; g < cut->groups.size(); ++g) {
        const bool settled = g >= cut->settled.size() || cut->settled[g];
        std::string group = !settled && passGroups ? passWords[g] : cut->groups[g];
        if (g < cut->glyphDigits.size() && group.size() == cut->glyphDigits[g].size()) {
          for (size_t p = 0; p < group.size(); ++p) {
            if (cut->glyphDigits[g][p] != '?')
              group[p] = cut->glyphDigits[g][p];
          }
        }
        AppendWord(&text, digitCase == DigitCase::kUpper ? Upper(group) : group);
        if (uncertainGroups != nullptr && g < cut->uncertain.size() && cut->uncertain[g])
          uncertainGroups->push_back(groupsBefore + static_cast<int>(g) + 1);
      }
      groupsBefore += static_cast<int>(cut->groups.size());
    } else {
      for (const std::string& w : passWords)
        AppendWord(&text, w);
      // Numbering follows the key as the backend takes it: a line counts when it is four groups.
      if (passGroups)
        groupsBefore += 4;
    }
    text += '\n';
  }
  return text;
}

namespace {

// One cut-out key line as the glyph reading sees it.
struct CutLine {
  const GrayImage* binary;
  const GrayImage* grey;
  // The line reading whose word boxes split the groups (four words, when it has them).
  const OcrLine* boxes;
  // The line's reading, changed in place; empty for a line no reading got four groups of.
  LineReading* reading;
  // The vote of the line readings, with the group places no reading offered a group for empty.
  const LineReading* vote;
};

// A glyph's shape, for comparing the glyphs of one key with each other: its columns over the
// line's inked rows in the grey cut-out line, averaged onto a fixed grid and scaled to zero mean
// and unit length, so that the dot product of two shapes is their correlation.
std::vector<float> GlyphShape(const GrayImage& grey, const ColumnRun& glyph, RowRange rows) {
  constexpr int kColumns = 16, kRows = 24;
  std::vector<float> shape(kColumns * kRows);
  const int width = glyph.right - glyph.left, height = rows.end - rows.first;
  for (int cy = 0; cy < kRows; ++cy) {
    const int y0 = rows.first + cy * height / kRows;
    const int y1 = std::max(y0 + 1, rows.first + (cy + 1) * height / kRows);
    for (int cx = 0; cx < kColumns; ++cx) {
      const int x0 = glyph.left + cx * width / kColumns;
      const int x1 = std::max(x0 + 1, glyph.left + (cx + 1) * width / kColumns);
      float sum = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
          sum += grey.At(std::min(x, grey.width - 1), std::min(y, grey.height - 1));
      }
      shape[cy * kColumns + cx] = sum / static_cast<float>((y1 - y0) * (x1 - x0));
    }
  }
  float mean = 0;
  for (float v : shape)
    mean += v;
  mean /= static_cast<float>(shape.size());
  float length = 0;
  for (float& v : shape) {
    v -= mean;
    length += v * v;
  }
  length = std::sqrt(length);
  for (float& v : shape)
    v = length > 0 ? v / length : 0;
  return shape;
}

// The rows of `rows` in which the glyph's columns hold ink, as their longest unbroken stretch
// (all of `rows` when none do): every hexadecimal digit is one piece, and a neighbour's tip
// reaching over its columns (the hook of a Roboto "f" over the "c" after it) is left out.
RowRange GlyphRows(const GrayImage& binary, const ColumnRun& glyph, RowRange rows) {
  const RowRange own = MainRows(Crop(binary, glyph.left, glyph.right, rows.first, rows.end, 0));
  return {rows.first + own.first, rows.first + own.end};
}

float Correlation(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += a[i] * b[i];
  return sum;
}

bool SameDigit(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The shapes of a key's glyphs, each with the digit the line readings gave it, for telling a
// glyph by the key's other glyphs: all are drawn in one font, and Tesseract, which reads a glyph
// partly from its neighbours (and alone can be sure of a wrong digit, in a blurred picture or a
// glyph cut out badly), cannot.
class KeyGlyphShapes {
 public:
  void Add(std::vector<float> shape) {
    shapes_.push_back(std::move(shape));
    lineDigits_.push_back('?');
  }
  void SetLineDigit(size_t glyph, char digit) {
    lineDigits_[glyph] = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
  }
  char LineDigit(size_t glyph) const { return lineDigits_[glyph]; }
  // The glyph's line digit is in doubt (its own readings tell another): it is no model of that
  // digit for the other glyphs. (Two glyphs a line misread alike would otherwise vouch for each
  // other: "a66a" read "abba".)
  void Doubt(size_t glyph) { lineDigits_[glyph] = '?'; }

  // Whether `told`, which the glyph readings give against the line's `line`, stands: the glyph
  // looks like one of the key's other glyphs of `told` most of all, and more so than like any of
  // `line`'s. A digit found nowhere else in the key cannot be compared: `told` then stands on a
  // sure reading only, and an unsure one never overrules a `line` found nowhere else.
  bool Confirms(size_t glyph, char told, char line, bool sure) const {
    const std::map<char, float> best = BestByDigit(glyph);
    const auto toldBest = best.find(Lower(told));
    if (toldBest == best.end())
      return sure;
    const auto lineBest = best.find(Lower(line));
    if (!sure && lineBest == best.end())
      return false;
    const bool closest = std::all_of(best.begin(), best.end(), [&](const auto& other) {
      return other.second <= toldBest->second;
    });
    return closest && toldBest->second >= (sure ? kLikeGlyph : kSameGlyph) &&
           (lineBest == best.end() || toldBest->second > lineBest->second);
  }

  // The digit whose glyphs elsewhere in the key this glyph looks like, clearly more than like
  // any other digit's; '?' when there is none.
  char DigitLookedLike(size_t glyph) const {
    char first = '?';
    float firstBest = -2, secondBest = -2;
    for (const auto& [digit, c] : BestByDigit(glyph)) {
      if (c > firstBest) {
        secondBest = firstBest;
        firstBest = c;
        first = digit;
      } else {
        secondBest = std::max(secondBest, c);
      }
    }
    return firstBest >= kSameGlyph && firstBest >= secondBest + kClearly ? first : '?';
  }

 private:
  // The shapes of equal glyphs correlate at 0.95 to 1 even on the photo-like page; those of
  // different ones stayed below 0.8 in the pictures measured.
  static constexpr float kSameGlyph = 0.8F;
  // Enough for a digit Tesseract is sure of: a glyph it misreads surely (cut out badly, or
  // blurred) has resembled nothing in its key above 0.5.
  static constexpr float kLikeGlyph = 0.6F;
  static constexpr float kClearly = 0.1F;

  static char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  // For each digit the line readings gave other glyphs, how closely this glyph resembles the
  // closest of them.
  std::map<char, float> BestByDigit(size_t glyph) const {
    std::map<char, float> best;
    for (size_t j = 0; j < shapes_.size(); ++j) {
      if (j == glyph || lineDigits_[j] == '?')
        continue;
      const float c = Correlation(shapes_[glyph], shapes_[j]);
      const auto [it, added] = best.try_emplace(lineDigits_[j], c);
      if (!added)
        it->second = std::max(it->second, c);
    }
    return best;
  }

  std::vector<std::vector<float>> shapes_;
  std::vector<char> lineDigits_;  // lower case; '?' where no line reading gave one
};

// Each group's four glyphs as read on their own in one picture.
struct GlyphGroup {
  std::string sure;  // each glyph's digit, '?' where it was not read surely
  std::string read;  // each glyph's digit however sure, '?' where none was read
};

// The digit a glyph stands for by its readings in both pictures.
struct GlyphVerdict {
  char digit = '?';   // '?' when the readings do not tell it
  bool sure = false;  // told by a sure reading, not only by two unsure ones alike
};

// Glyph `p`'s verdict: a sure reading in one picture that the other does not contradict (it reads
// the same digit, however unsure, or nothing); else, unsure, the digit both read alike or the
// one only one of them read.
GlyphVerdict TellGlyph(const GlyphGroup& binary, const GlyphGroup& grey, size_t p) {
  const auto told = [p](const GlyphGroup& sure, const GlyphGroup& other) {
    return sure.sure[p] != '?' && (other.read[p] == '?' || SameDigit(other.read[p], sure.sure[p]));
  };
  if (told(binary, grey))
    return {binary.sure[p], true};
  if (told(grey, binary))
    return {grey.sure[p], true};
  // Unsure: both alike, or one where the other read nothing.
  if (binary.read[p] != '?' && (grey.read[p] == '?' || SameDigit(binary.read[p], grey.read[p])))
    return {binary.read[p], false};
  if (grey.read[p] != '?' && binary.read[p] == '?')
    return {grey.read[p], false};
  return {};
}

// Reads a stacked picture (the pictures one below the other, that many rows apart).
using StackedReader = std::function<std::vector<OcrLine>(const std::vector<GrayImage>&, int)>;

// The glyph reading of the cut-out lines (key_reader.h): every glyph read on its own in both
// pictures, mending digits of the lines' readings and lines that lost a group.
void ReadGlyphs(const std::vector<CutLine>& lines, const StackedReader& readStacked,
                double uncertainBelow) {
  // Every glyph of the lines read whole, one under the other, cut out of the black and
  // white and of the grey picture alike.
  struct GlyphPlace {
    size_t line, group;
  };
  std::vector<GrayImage> binaryGlyphs, greyGlyphs;
  std::vector<GlyphPlace> places;
  KeyGlyphShapes shapes;
  for (size_t k = 0; k < lines.size(); ++k) {
    const RowRange rows = InkRows(*lines[k].binary);
    if (rows.end <= rows.first)
      continue;
    // Each group's glyphs: within the word boxes of a line read as four groups, else
    // from the whole line (which also gives a line that every reading lost a digit of).
    std::vector<std::vector<ColumnRun>> groupRuns;
    if (lines[k].reading->groups.size() == 4 && lines[k].boxes->words.size() == 4) {
      for (const OcrWord& box : lines[k].boxes->words) {
        groupRuns.push_back(InkRuns(*lines[k].binary, box.left - 2, box.left + box.width + 2,
                                    rows.first, rows.end));
      }
    } else {
      groupRuns = SplitKeyLine(*lines[k].binary, rows.first, rows.end);
    }
    SplitTouchingGlyphs(*lines[k].binary, rows.first, rows.end, &groupRuns);
    const int padding = std::max(4, (rows.end - rows.first) / 2);
    for (size_t group = 0; group < groupRuns.size(); ++group) {
      const std::vector<ColumnRun>& runs = groupRuns[group];
      if (runs.size() != 4)
        continue;
      for (const ColumnRun& glyph : runs) {
        binaryGlyphs.push_back(
            Crop(*lines[k].binary, glyph.left, glyph.right, rows.first, rows.end, padding));
        greyGlyphs.push_back(
            Crop(*lines[k].grey, glyph.left, glyph.right, rows.first, rows.end, padding));
        places.push_back({k, group});
        shapes.Add(GlyphShape(*lines[k].grey, glyph, GlyphRows(*lines[k].binary, glyph, rows)));
      }
    }
  }
  // Each group's four glyphs, each read as one digit with at least the confidence of a
  // certain group, or '?'. (An isolated glyph that Tesseract is unsure of is often a
  // shape it reads better in its line: Noto Sans Mono's slashed "0" alone comes out as a
  // "2" of confidence 12.)
  auto readGlyphs = [&](const std::vector<GrayImage>& glyphs) {
    std::map<std::pair<size_t, size_t>, GlyphGroup> groups;
    if (glyphs.empty())
      return groups;
    const int glyphGap = std::max(8, glyphs.front().height / 2);
    const std::vector<OcrLine> read = readStacked(glyphs, glyphGap);
    int glyphTop = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const int end = glyphTop + glyphs[i].height;
      const OcrLine line = LineWithin(read, glyphTop, end);
      glyphTop = end + glyphGap;
      const bool digit = line.words.size() == 1 && line.words[0].text.size() == 1 &&
                         std::isxdigit(static_cast<unsigned char>(line.words[0].text[0]));
      const bool sure = digit && line.words[0].confidence >= uncertainBelow;
      GlyphGroup& group = groups[{places[i].line, places[i].group}];
      group.sure += sure ? line.words[0].text[0] : '?';
      group.read += digit ? line.words[0].text[0] : '?';
    }
    return groups;
  };
  const auto binaryGroups = readGlyphs(binaryGlyphs);
  const auto greyGroups = readGlyphs(greyGlyphs);
  // The line readings' digit for every glyph, before any is mended, and where each group's
  // glyphs begin.
  std::map<std::pair<size_t, size_t>, size_t> firstGlyph;
  for (size_t i = 0; i < places.size(); ++i) {
    const LineReading& reading = *lines[places[i].line].reading;
    const size_t p = firstGlyph.try_emplace({places[i].line, places[i].group}, i).first->second;
    if (reading.groups.size() == 4 && reading.groups[places[i].group].size() == 4)
      shapes.SetLineDigit(i, reading.groups[places[i].group][i - p]);
  }
  // Each glyph's verdict from its readings; where there is none, the digit its shape tells
  // among the key's glyphs, unsure. A glyph whose readings tell another digit than its line's
  // is no model of the line's digit.
  // The grey picture's reading of a group whose four glyphs both pictures' readings give, else
  // null.
  const auto greyOf = [&](const std::pair<size_t, size_t>& key,
                          const GlyphGroup& binaryGroup) -> const GlyphGroup* {
    const auto grey = greyGroups.find(key);
    return grey != greyGroups.end() && binaryGroup.sure.size() == 4 && grey->second.sure.size() == 4
               ? &grey->second
               : nullptr;
  };
  std::vector<GlyphVerdict> verdicts(places.size());
  for (const auto& [key, binaryGroup] : binaryGroups) {
    const GlyphGroup* grey = greyOf(key, binaryGroup);
    if (grey == nullptr)
      continue;
    for (size_t p = 0; p < 4; ++p) {
      const size_t glyph = firstGlyph.at(key) + p;
      verdicts[glyph] = TellGlyph(binaryGroup, *grey, p);
      if (verdicts[glyph].digit != '?' &&
          !SameDigit(verdicts[glyph].digit, shapes.LineDigit(glyph)))
        shapes.Doubt(glyph);
    }
  }
  for (size_t glyph = 0; glyph < verdicts.size(); ++glyph) {
    if (verdicts[glyph].digit == '?')
      verdicts[glyph] = {shapes.DigitLookedLike(glyph), false};
  }
  // A line the cut-out readings lost a group of (every reading dropped a digit of it)
  // takes, for each group, its glyphs' sure reading when both pictures agree, else the
  // vote; the lost group takes each glyph's digit from the key's glyph it resembles, else
  // from its reading, and is doubted.
  for (size_t k = 0; k < lines.size(); ++k) {
    LineReading& reading = *lines[k].reading;
    if (!reading.groups.empty() || lines[k].vote->groups.size() != 4)
      continue;
    LineReading filled = *lines[k].vote;
    for (size_t group = 0; group < 4; ++group) {
      const auto b = binaryGroups.find({k, group});
      const auto g = greyGroups.find({k, group});
      const bool found = b != binaryGroups.end() && g != greyGroups.end();
      if (found && IsHexGroup(b->second.sure) && SameGroup(b->second.sure, g->second.sure)) {
        filled.uncertain[group] =
            filled.uncertain[group] || !SameGroup(filled.groups[group], b->second.sure);
        filled.groups[group] = b->second.sure;
      } else if (filled.groups[group].empty() && found) {
        // Each glyph as it looks among the key's other glyphs, else as it was read.
        std::string lost = b->second.read;
        for (size_t p = 0; p < 4; ++p) {
          const char like = shapes.DigitLookedLike(firstGlyph.at({k, group}) + p);
          if (like != '?')
            lost[p] = like;
        }
        if (IsHexGroup(lost)) {
          filled.groups[group] = lost;
          filled.uncertain[group] = true;
        }
      }
      filled.settled[group] = true;
    }
    if (EveryGroupRead(filled)) {
      reading = filled;
    }
  }
  for (const auto& [key, binaryGroup] : binaryGroups) {
    const GlyphGroup* grey = greyOf(key, binaryGroup);
    LineReading& reading = *lines[key.first].reading;
    if (grey == nullptr || reading.groups.size() != 4)
      continue;
    std::string& voted = reading.groups[key.second];
    reading.glyphDigits.resize(4, "????");
    std::string& told = reading.glyphDigits[key.second];
    bool everyGlyphTold = true;
    for (size_t p = 0; p < 4; ++p) {
      const GlyphVerdict& verdict = verdicts[firstGlyph.at(key) + p];
      char digit = verdict.digit;
      if (digit != '?' && !SameDigit(digit, voted[p])) {
        reading.uncertain[key.second] = true;
        if (shapes.Confirms(firstGlyph.at(key) + p, digit, voted[p], verdict.sure))
          voted[p] = digit;
        else
          digit = '?';
      }
      for (const GlyphGroup* picture : {&binaryGroup, grey}) {
        if (picture->sure[p] != '?' && !SameDigit(picture->sure[p], voted[p]))
          reading.uncertain[key.second] = true;
      }
      told[p] = digit;
      everyGlyphTold = everyGlyphTold && digit != '?';
    }
    // Every glyph told apart on its own: the group stands, whatever the line readings were.
    if (everyGlyphTold)
      reading.settled[key.second] = true;
  }
}

}  // namespace

ReadResult ReadKeyText(const std::string& program, const std::string& image,
                       const ReadSettings& settings) {
  ReadResult result;
  // One Tesseract run writing TSV; `input` is the picture's bytes when `source` is "stdin".
  auto run = [&](const std::string& source, const std::string& input, Pass pass,
                 DigitCase digitCase, std::vector<OcrLine>* lines) {
    BASProcessOptions options;
    options.outputMode = BASProcessOutput::kSeparate;
    options.standardInput = input;
    // Tesseract's OpenMP threads make it slower, not faster, on pictures this size: on a busy
    // two-core machine a phone screen took 5.8 s with them and 2.0 s without (same text).
    if (std::getenv("OMP_THREAD_LIMIT") == nullptr)
      options.extraEnvironment.push_back("OMP_THREAD_LIMIT=1");
    const BASProcessResult r =
        BASProcess::Run(TesseractArguments(program, source, settings, pass, digitCase), options);
    ++result.passes;
    if (!r.Succeeded()) {
      result.exitCode = r.started && r.exitCode > 0 ? r.exitCode : 1;
      result.error = RunError(program, r);
      return false;
    }
    *lines = ParseTsv(r.output);

    return true;
  };

  std::vector<OcrLine> plain, hex, lookalike;
  if (!run(image, "", Pass::kPlain, DigitCase::kLower, &plain))
    return result;
  MarkKeyBlock(&plain);
  const bool anyKeyLine =
      std::any_of(plain.begin(), plain.end(), [](const OcrLine& l) { return IsKeyLine(l); });
  const DigitCase digitCase =
      settings.digitCase == DigitCase::kDetect ? DetectCase(plain) : settings.digitCase;

  std::vector<LineReading> cut(plain.size());

  GrayImage picture;
  std::string loadError;
  // A picture the reader cannot decode still goes through the passes on the whole picture,
  // which Tesseract decodes itself.
  if (anyKeyLine && settings.lineReading && LoadGray(image, &picture, &loadError)) {
    const double skew = EstimateSkew(plain);
    std::vector<GrayImage> binaries, greys;
    std::vector<size_t> lineOf;  // index into `plain` of each cut-out line
    for (size_t i = 0; i < plain.size(); ++i) {
      const OcrLine& line = plain[i];
      if (!IsKeyLine(line))
        continue;
      std::vector<double> heights;
      for (const OcrWord& w : line.words) {
        if (w.height > 0)
          heights.push_back(w.height);
      }
      const double digitHeight = heights.empty() ? line.height : Median(heights);
      if (digitHeight <= 0)
        continue;
      const double scale = std::clamp(settings.lineDigitHeight / digitHeight, 1.0, 5.0);
      // The straightened line with 0.4 of a digit's height above and below (the next key line
      // is more than a digit's height away) and a digit's height at either end.
      const int width = static_cast<int>(std::lround((line.width + 2 * digitHeight) * scale));
      const int height = static_cast<int>(std::lround(1.8 * digitHeight * scale));
      const GrayImage grey = Resample(picture, line.left + line.width / 2.0,
                                      line.top + line.height / 2.0, width, height, scale, skew);
      const GrayImage binary = Binarize(grey);
      const RowRange rows = MainRows(binary);
      const int padding = static_cast<int>(std::lround(0.5 * digitHeight * scale));
      binaries.push_back(PaddedRows(binary, rows, padding));
      greys.push_back(PaddedRows(HasDarkBackground(grey) ? Inverted(grey) : grey, rows, padding));
      lineOf.push_back(i);
    }
    if (!binaries.empty()) {
      const int gap = std::max(8, binaries.front().height / 2);
      ReadSettings stacked = settings;
      stacked.pageSegmentation = 6;
      // The pictures one below the other, `rowsBetween` rows apart, read with the hexadecimal
      // allow-list. A failed run here only costs this reading; the whole-picture passes follow.
      auto readStacked = [&](const std::vector<GrayImage>& images, int rowsBetween) {
        BASProcessOptions options;
        options.outputMode = BASProcessOutput::kSeparate;
        options.standardInput = PgmBytes(Stack(images, rowsBetween));
        if (std::getenv("OMP_THREAD_LIMIT") == nullptr)
          options.extraEnvironment.push_back("OMP_THREAD_LIMIT=1");
        const BASProcessResult r = BASProcess::Run(
            TesseractArguments(program, "stdin", stacked, Pass::kHex, digitCase), options);
        ++result.passes;
        return r.Succeeded() ? ParseTsv(r.output) : std::vector<OcrLine>{};
      };
      const std::vector<OcrLine> binaryLines = readStacked(binaries, gap);
      const std::vector<OcrLine> greyLines = readStacked(greys, gap);
      int top = 0;
      // The reading of each line whose word boxes split its groups (four words), or the other.
      std::vector<OcrLine> boxLines;
      // The vote of each line, with the group places no reading offered a group for left empty.
      std::vector<LineReading> partial;
      for (size_t k = 0; k < binaries.size(); ++k) {
        const int end = top + binaries[k].height;
        const OcrLine b = LineWithin(binaryLines, top, end);
        const OcrLine g = LineWithin(greyLines, top, end);
        partial.push_back(VoteGroups(&b, &g, &plain[lineOf[k]], settings.uncertainBelow));
        cut[lineOf[k]] = EveryGroupRead(partial.back()) ? partial.back() : LineReading{};
        boxLines.push_back(b.words.size() == 4 ? b : g);
        top = end + gap;
      }
      if (settings.glyphReading) {
        std::vector<CutLine> cutLines;
        for (size_t k = 0; k < binaries.size(); ++k)
          cutLines.push_back({&binaries[k], &greys[k], &boxLines[k], &cut[lineOf[k]], &partial[k]});
        ReadGlyphs(cutLines, readStacked, settings.uncertainBelow);
      }
    }
  }

  bool needPasses = false;
  for (size_t i = 0; i < plain.size(); ++i)
    needPasses =
        needPasses || (IsKeyLine(plain[i]) && (cut[i].groups.empty() || !cut[i].Settled()));
  if (needPasses && settings.hexPass && !run(image, "", Pass::kHex, digitCase, &hex))
    return result;
  if (needPasses && settings.lookalikePass && NeedsLookalikePass(plain, hex) &&
      !run(image, "", Pass::kLookalike, digitCase, &lookalike)) {
    return result;
  }

  result.ok = true;
  result.exitCode = 0;
  result.text = ComposeText(plain, hex, lookalike, digitCase, &cut, &result.uncertainGroups);
  return result;
}

std::string FindTesseract(const std::string& ownPath, std::string* error) {
  if (const char* chosen = std::getenv("OSTREVAN_TESSERACT"); chosen != nullptr && *chosen) {
    return chosen;
  }
  const fs::path own(ownPath);
  const fs::path ownFolder = own.parent_path();
  // PATH first, so that a user's own installation wins; /usr/bin when PATH lacks it.
  std::vector<fs::path> candidates;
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
  candidates.push_back("/usr/bin/tesseract");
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
