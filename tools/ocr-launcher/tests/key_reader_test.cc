// The reader's text handling: TSV parsing, key-line detection, lookalike mapping and the
// composition of the two passes. Tesseract itself is exercised in launcher_test.cc.
#include "key_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>  // setenv, unsetenv
#include <unistd.h>  // getpid

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ocr_launcher {
namespace {

namespace fs = std::filesystem;

// Builds Tesseract TSV text: one line row per line, one word row per word.
class TsvBuilder {
 public:
  // Starts every table with the header row and a level 1 page row spanning 1000 by 1000. Each
  // builder-based test asserts one parsed line per Line call, so these two rows must add no line.
  TsvBuilder() {
    text_ =
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight"
        "\tconf\ttext\n1\t1\t0\t0\t0\t0\t0\t0\t1000\t1000\t-1\t\n";
  }
  // Appends one level 4 line row, then one level 5 row per word. Line numbers count up across all
  // calls whatever the block. The line box is always left 10, 400 wide, 20 high. Word n sits at
  // left 10 + 60 * n, is 50 wide and 20 high with confidence 90.5. For example, the second word
  // starts at 10 + 120 = 130.
  TsvBuilder& Line(int block, int top, const std::vector<std::string>& words) {
    ++line_;
    text_ += "4\t1\t" + std::to_string(block) + "\t1\t" + std::to_string(line_) + "\t0\t10\t" +
             std::to_string(top) + "\t400\t20\t-1\t\n";
    // Word numbers restart at 1 on each line, matching the word_num column Tesseract writes.
    int word = 0;
    for (const std::string& w : words) {
      ++word;
      text_ += "5\t1\t" + std::to_string(block) + "\t1\t" + std::to_string(line_) + "\t" +
               std::to_string(word) + "\t" + std::to_string(10 + 60 * word) + "\t" +
               std::to_string(top) + "\t50\t20\t90.5\t" + w + "\n";
    }
    // Returns the builder itself so that lines can be chained in top-to-bottom order.
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
  // Number of line rows written so far, used as the next row's line_num.
  int line_ = 0;
};

// The page row, the two trailing malformed rows and a line with no words all go through the
// parser. Only the three line rows become lines, and the wordless one keeps an empty word list.
TEST(ParseTsvTest, ReadsLinesWithBoxesAndWords) {
  TsvBuilder tsv;
  tsv.Line(1, 30, {"3f9a", "01c2"}).Line(2, 80, {}).Line(2, 120, {"Done"});
  // "garbage row" has no tabs and "5\tx" is a word row cut short. The size check below shows that
  // neither adds a line or a word.
  const std::vector<OcrLine> lines = ParseTsv(tsv.str() + "garbage row\n5\tx\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].block, 1);
  EXPECT_EQ(lines[0].top, 30);
  EXPECT_EQ(lines[0].left, 10);
  EXPECT_EQ(lines[0].width, 400);
  // Words keep their left-to-right order, taken from their row order.
  EXPECT_EQ(lines[0].Texts(), (std::vector<std::string>{"3f9a", "01c2"}));
  // The second word's box comes from the builder's spacing: left 10 + 60 * 2 = 130, width 50.
  EXPECT_EQ(lines[0].words[1].left, 130);
  EXPECT_EQ(lines[0].words[1].width, 50);
  EXPECT_TRUE(lines[1].words.empty());
  EXPECT_EQ(lines[2].block, 2);
  EXPECT_EQ(lines[2].Texts(), std::vector<std::string>{"Done"});
}

// The first word row comes before any line row and is dropped. The blank word " " with confidence
// -1 is dropped too. The trailing "\r" of a CRLF row does not stay in the word's text.
TEST(ParseTsvTest, IgnoresWordsBeforeAnyLineAndEmptyWords) {
  const std::string tsv =
      "5\t1\t1\t1\t1\t1\t0\t0\t5\t5\t90\tstray\n"
      "4\t1\t1\t1\t1\t0\t0\t0\t50\t20\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t0\t0\t5\t5\t-1\t \n"
      "5\t1\t1\t1\t1\t2\t0\t0\t5\t5\t90\tab12\r\n";
  const std::vector<OcrLine> lines = ParseTsv(tsv);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Texts(), std::vector<std::string>{"ab12"});
}

// Covers key lines with lookalikes, an overlong group, a short group and three groups, against
// two-word lines, prose, times and a line of nine groups.
TEST(LooksLikeKeyLineTest, TellsKeyLinesFromProse) {
  struct Case {
    std::vector<std::string> words;
    bool keyLike;
  } cases[] = {
      {{"3f9a", "01c2", "77de", "b804"}, true},
      {{"37ae", "ble6", "faaa", "69e9"}, true},   // "1" read as "l"
      {{"c@2b", "1650", "828d", "ab52"}, true},   // "0" read as "@"
      {{"£34b", "1le71", "6876", "fec2"}, true},  // lookalikes, one group too long
      {{"edce", "4231", "aaf", "c231"}, true},    // a dropped digit
      {{"3f9a", "01c2", "77de"}, true},           // a line the reader split
      {{"3f9a", "01c2"}, false},                  // too few words
      {{"Your", "64-digit", "encryption", "key"}, false},
      {{"even", "us.", "Write", "it", "down"}, false},
      {{"Copy", "key"}, false},
      {{"12:30", "4"}, false},
      {{"Tap", "Done", "to", "finish"}, false},
      {{"3f9a", "01c2", "77de", "b804", "3f9a", "01c2", "77de", "b804", "1234"}, false},
  };
  // The joined words name the failing case in the message.
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.words)
      joined += w + " ";
    EXPECT_EQ(LooksLikeKeyLine(c.words), c.keyLike) << joined;
  }
}

TEST(MapLookalikesTest, WritesLookalikesAsDigitsAndKeepsTheRest) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"3f9a", "3f9a"},      {"Oaaf", "0aaf"},     {"ble6", "b1e6"}, {"c@2b", "c02b"},
      {"\u00a334b", "f34b"}, {"#956", "f956"},     {"I|i1", "1111"}, {"Y0Qo", "9000"},
      {"x\u00aey", "x0y"},   {"ABCDEF", "ABCDEF"}, {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapLookalikes(c.in), c.out) << c.in;
}

// The plain pass has no allow list. The hex pass lists the digits in the requested case, lower
// before upper for kBoth, followed by one space so that word breaks can still be read.
TEST(AllowListTest, HoldsTheDigitsOfTheCaseTheLookalikesOnlyInPassThreeAndSpace) {
  struct Case {
    Pass pass;
    DigitCase digitCase;
    const char* expected;
  } cases[] = {
      {Pass::kPlain, DigitCase::kLower, ""},
      {Pass::kHex, DigitCase::kLower, "0123456789abcdef "},
      {Pass::kHex, DigitCase::kUpper, "0123456789ABCDEF "},
      {Pass::kHex, DigitCase::kBoth, "0123456789abcdefABCDEF "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllowList(c.pass, c.digitCase), c.expected);
  // Only the parts the lookalike pass is known to need are checked: the lower-case digits first,
  // an "O", the "£" and the trailing space.
  const std::string lookalike = AllowList(Pass::kLookalike, DigitCase::kLower);
  EXPECT_EQ(lookalike.rfind("0123456789abcdef", 0), 0u) << lookalike;
  EXPECT_NE(lookalike.find('O'), std::string::npos) << lookalike;
  EXPECT_NE(lookalike.find("\u00a3"), std::string::npos) << lookalike;
  EXPECT_EQ(lookalike.back(), ' ');
}

// Lines in different blocks come out separated by a blank line. Prose lines keep their plain
// reading. At top 100 the key line takes pass 2's reading. At top 140, pass 2 dropped a digit
// ("c2b"), so pass 3's "c@2b" is used, mapped to "c02b".
TEST(ComposeTextTest, ReplacesOnlyKeyLinesWithTheRestrictedReadings) {
  TsvBuilder plain;
  plain.Line(1, 10, {"Your", "64-digit", "encryption", "key"})
      .Line(2, 100, {"3f9a", "Olc2", "77de", "b804"})
      .Line(2, 140, {"c@2b", "1650", "828d", "ab52"})
      .Line(3, 300, {"Done"});
  // Allow-lists turn prose into hexadecimal fragments: they must not be used.
  TsvBuilder hex;
  // The hex pass turns each prose word into hexadecimal fragments. These fragments never reach the
  // output, since the expected text keeps pass 1's prose.
  hex.Line(1, 10, {"e", "64dd", "ecced", "ee"})
      .Line(2, 100, {"3f9a", "01c2", "77de", "b804"})
      .Line(2, 140, {"c2b", "1650", "828d", "ab52"})  // a dropped digit
      .Line(3, 300, {"de"});
  TsvBuilder lookalike;
  lookalike.Line(1, 10, {"1eee", "64dd", "ecc1", "ee1e"})
      .Line(2, 100, {"3f9a", "Ol1c2", "77de", "b804"})  // worse than pass 2: not used
      .Line(2, 140, {"c@2b", "1650", "828d", "ab52"})
      .Line(3, 300, {"de"});
  // The lookalike reading of the top-100 line has a five-letter group, so it loses to pass 2's
  // four clean groups.
  const std::string text = ComposeText(ParseTsv(plain.str()), ParseTsv(hex.str()),
                                       ParseTsv(lookalike.str()), DigitCase::kLower);
  EXPECT_EQ(text,
            "Your 64-digit encryption key\n"
            "\n"
            "3f9a 01c2 77de b804\n"
            "c02b 1650 828d ab52\n"
            "\n"
            "Done\n");
}

// Restricted readings are matched to the plain line by place. The pass line at top 400 covers
// nothing at top 100, and its "1111 2222 ..." never reaches the output.
TEST(ComposeTextTest, FallsBackPassByPass) {
  TsvBuilder plain;
  plain.Line(1, 100, {"3f9a", "Olc2", "77de", "b804"});
  TsvBuilder elsewhere;  // covers another stretch of the picture
  elsewhere.Line(1, 400, {"1111", "2222", "3333", "4444"});
  TsvBuilder lookalike;
  lookalike.Line(1, 100, {"3f9a", "O1c2", "77de", "b8O4"});
  const auto p = ParseTsv(plain.str());
  const auto e = ParseTsv(elsewhere.str());
  const auto l = ParseTsv(lookalike.str());
  // No pass 2 reading of the line: pass 3's, mapped.
  EXPECT_EQ(ComposeText(p, e, l, DigitCase::kLower), "3f9a 01c2 77de b804\n");
  // No restricted reading at all: the unrestricted one, mapped.
  EXPECT_EQ(ComposeText(p, {}, e, DigitCase::kLower), "3f9a 01c2 77de b804\n");
}

// Pass 2's merged word spans left 70 to 180. That range covers pass 3's first two word boxes, at
// 70 to 120 and 130 to 180, so it comes out as the two groups "3f9a" and "01c2".
TEST(ComposeTextTest, SplitsAGroupPassTwoMergedAlongPassThreesWords) {
  TsvBuilder plain;
  plain.Line(1, 100, {"3f9a", "Olc2", "77de", "b804"});
  // Pass 2 read the first two groups as one word spanning both boxes.
  const std::string hex =
      "4\t1\t1\t1\t1\t0\t10\t100\t400\t20\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t70\t100\t110\t20\t90\t3f9a01c2\n"
      "5\t1\t1\t1\t1\t2\t190\t100\t50\t20\t90\t77de\n"
      "5\t1\t1\t1\t1\t3\t250\t100\t50\t20\t90\tb804\n";
  TsvBuilder lookalike;
  lookalike.Line(1, 100, {"3f9a", "O1c2", "77de", "b804"});
  EXPECT_EQ(ComposeText(ParseTsv(plain.str()), ParseTsv(hex), ParseTsv(lookalike.str()),
                        DigitCase::kLower),
            "3f9a 01c2 77de b804\n");
}

// Word rows with their own boxes and confidences, for the cut-out readings and the skew.
struct WordRow {
  std::string text;
  // Each word's box is given directly, but LineOf makes every word 50 wide.
  int left, top, height;
  double confidence;
};
// Builds a line holding only words. The line's own box fields keep their defaults, which is enough
// for code that reads word boxes only.
OcrLine LineOf(const std::vector<WordRow>& words) {
  OcrLine line;
  for (const WordRow& w : words)
    line.words.push_back({w.text, w.left, 50, w.top, w.height, w.confidence});
  return line;
}

// A line at `top` (20 high) of words 50 wide at the given left edges.
OcrLine LineAt(int top, const std::vector<std::pair<std::string, int>>& words) {
  OcrLine line;
  line.top = top;
  line.height = 20;
  // The line box starts at the first word's left edge and ends at the last word's right edge. An
  // empty list gives left 0 and width 0.
  line.left = words.empty() ? 0 : words.front().second;
  for (const auto& [text, left] : words)
    line.words.push_back({text, left, 50, top, 20, 90});
  // For words at 170 to 350, width = 350 + 50 - 170 = 230.
  line.width = words.empty() ? 0 : words.back().second + 50 - line.left;
  return line;
}

// Each case line sits at top 100, 40 above the first of three key lines at 140, 180 and 220. All
// of these have groups starting at 170, 230, 290 and 350.
TEST(MarkKeyBlockTest, TakesLinesByTheirPlaceInTheBlock) {
  // Three key lines 40 apart, groups from x = 170 to 400, digits 20 high.
  const auto keyLine = [](int top) {
    // The groups span 170 to 400, which is the block's horizontal extent.
    return LineAt(top, {{"4481", 170}, {"5bd3", 230}, {"d2f9", 290}, {"ceb2", 350}});
  };
  const struct {
    const char* name;
    OcrLine line;
    std::vector<std::string> kept;  // empty: left as it was
    int left, width;
    bool inKeyBlock;  // taken by its place alone
  } cases[] = {
      {"a mark left of the block",
       LineAt(100, {{"|", 10}, {"6572", 170}, {"bf16", 230}, {"ac97", 290}, {"ca//", 350}}),
       {"6572", "bf16", "ac97", "ca//"},
       170,
       230,
       false},
      {"marks right of it, a group split in two within it",
       LineAt(100, {{"7efc", 170},
                    {"74f9", 230},
                    {"3d44", 290},
                    {"339", 340},
                    {"f", 380},
                    {"=", 480},
                    {"=", 540}}),
       {"7efc", "74f9", "3d44", "339", "f"},
       170,
       260,
       false},
      {"misread beyond looking like a key line, its words at the groups' places",
       LineAt(100, {{"5b74", 170}, {"8b73", 230}, {"S3Tt", 290}, {"Seem", 350}}),
       {"5b74", "8b73", "S3Tt", "Seem"},
       170,
       230,
       true},
      {"so misread, and a mark beside it",
       LineAt(100, {{"|", 10}, {"6c37", 170}, {"91LTb", 230}, {"a//7", 290}, {"btd7", 350}}),
       {"6c37", "91LTb", "a//7", "btd7"},
       170,
       230,
       true},
      {"so misread, out of line with the groups",
       LineAt(100, {{"5b74", 170}, {"8b73", 200}, {"S3Tt", 290}, {"Seem", 350}}),
       {},
       0,
       0,
       false},
      {"prose above the block",
       LineAt(100, {{"Keep", 170}, {"this", 230}, {"key", 290}, {"safe:", 350}, {"you", 480}}),
       {},
       0,
       0,
       false},
      {"a line far from the block",
       LineAt(400, {{"|", 10}, {"6572", 170}, {"bf16", 230}, {"ac97", 290}, {"ca//", 350}}),
       {},
       0,
       0,
       false},
      {"marks only a digit's height beyond the edge",
       LineAt(100, {{"|", 110}, {"6572", 170}, {"bf16", 230}, {"ac97", 290}, {"ca//", 350}}),
       {},
       0,
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case line goes first, directly above the three-line block.
    std::vector<OcrLine> lines = {c.line, keyLine(140), keyLine(180), keyLine(220)};
    MarkKeyBlock(&lines);
    if (c.kept.empty()) {
      EXPECT_EQ(lines[0].Texts(), c.line.Texts());
      EXPECT_EQ(lines[0].left, c.line.left);
      EXPECT_EQ(lines[0].width, c.line.width);
    } else {
      EXPECT_EQ(lines[0].Texts(), c.kept);
      EXPECT_EQ(lines[0].left, c.left);
      EXPECT_EQ(lines[0].width, c.width);
      EXPECT_EQ(lines[0].top, 100);
      EXPECT_EQ(lines[0].height, 20);
    }
    EXPECT_EQ(lines[0].inKeyBlock, c.inKeyBlock);
    // After marking, a trimmed line counts as a key line, and an untouched one does not.
    EXPECT_EQ(IsKeyLine(lines[0]), !c.kept.empty());
    // The block's own lines are never altered by marking a neighbour.
    EXPECT_EQ(lines[1].Texts(), keyLine(140).Texts());
  }
  // One key line is no block to go by.
  std::vector<OcrLine> alone = {cases[0].line, keyLine(140)};
  MarkKeyBlock(&alone);
  EXPECT_EQ(alone[0].Texts(), cases[0].line.Texts());
}

TEST(ParseTsvTest, KeepsEachWordsBoxAndConfidence) {
  TsvBuilder tsv;
  tsv.Line(1, 30, {"3f9a"});
  const std::vector<OcrLine> lines = ParseTsv(tsv.str());
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].words.size(), 1u);
  // The word keeps its own top, 30, and height, 20, from its row, along with the 90.5 confidence.
  EXPECT_EQ(lines[0].words[0].top, 30);
  EXPECT_EQ(lines[0].words[0].height, 20);
  EXPECT_DOUBLE_EQ(lines[0].words[0].confidence, 90.5);
}

// Readings come from three sources: a binary cut-out, a grey cut-out and pass 1. The result holds
// four groups, plus per-group flags for doubt (uncertain) and agreement (settled).
TEST(ChooseLineReadingTest, VotesGroupByGroup) {
  const OcrLine right = LineOf({{"3f9a", 0, 0, 20, 95},
                                {"01c2", 60, 0, 20, 95},
                                {"77de", 120, 0, 20, 95},
                                {"b804", 180, 0, 20, 95}});
  OcrLine oneWrong = right;  // "01c2" as "d1c2"
  oneWrong.words[1].text = "d1c2";
  oneWrong.words[1].confidence = 80;
  OcrLine otherWrong = right;  // "01c2" as "c1c2", less confidently
  otherWrong.words[1].text = "c1c2";
  otherWrong.words[1].confidence = 70;
  OcrLine dropped = right;  // a digit lost: not four groups
  dropped.words[2].text = "7de";
  OcrLine plainProse = right;  // pass 1 with a lookalike and a stray mark
  plainProse.words[1].text = "Olc2";
  // A 2 by 2 dot at the left with confidence 0, placed ahead of the groups.
  plainProse.words.insert(plainProse.words.begin(), {".", 0, 2, 0, 2, 0});
  OcrLine split = right;  // "77de" read as two words: the digits still number sixteen
  split.words[2].text = "77";
  // "77" keeps its box at 120, and "de" is added at 150, 20 wide. This gives five words whose
  // sixteen digits still regroup into four.
  split.words.insert(split.words.begin() + 3, {"de", 150, 20, 0, 20, 95});
  OcrLine lostSecond = right;  // "01c2" as "1c2"
  lostSecond.words[1].text = "1c2";
  OcrLine lostFourth = right;  // pass 1: "b804" as "b84", "01c2" with a lookalike
  lostFourth.words[3].text = "b84";
  lostFourth.words[1].text = "Olc2";
  OcrLine doubledZero = right;  // pass 1: the "0" of "01c2" read as two lookalikes
  doubledZero.words[1].text = "Q@1c2";
  OcrLine lowConfidence = right;
  lowConfidence.words[3].confidence = 30;

  const std::vector<std::string> key = {"3f9a", "01c2", "77de", "b804"};
  // Each pointer may be null, meaning that reading is absent.
  const struct {
    const char* name;
    const OcrLine* binary;
    const OcrLine* grey;
    const OcrLine* plain;
    std::vector<std::string> groups;  // empty: no reading
    std::vector<bool> uncertain;
    std::vector<bool> settled;
  } cases[] = {
      {"all agree", &right, &right, &right, key, {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"pass 1 outvotes the binary reading",
       &oneWrong,
       &right,
       &plainProse,
       key,
       {0, 1, 0, 0},
       {1, 1, 1, 1}},
      {"three different: the most confident, unsettled",
       &oneWrong,
       &otherWrong,
       &plainProse,
       {"3f9a", "01c2", "77de", "b804"},
       {0, 1, 0, 0},
       {1, 0, 1, 1}},
      {"two different, no third: the more confident",
       &oneWrong,
       &right,
       nullptr,
       key,
       {0, 1, 0, 0},
       {1, 0, 1, 1}},
      {"a group only one reading got", &dropped, &right, nullptr, key, {0, 0, 0, 0}, {1, 1, 0, 1}},
      {"each reading lost a different group",
       &lostSecond,
       &lostSecond,
       &lostFourth,
       key,
       {0, 0, 0, 0},
       {1, 0, 1, 1}},
      {"a digit read as two lookalikes",
       &lostSecond,
       &lostSecond,
       &doubledZero,
       key,
       {0, 0, 0, 0},
       {1, 0, 1, 1}},
      {"regrouped split word is doubted",
       &split,
       nullptr,
       nullptr,
       key,
       {1, 1, 1, 1},
       {0, 0, 0, 0}},
      {"low confidence is doubted",
       &lowConfidence,
       &lowConfidence,
       nullptr,
       key,
       {0, 0, 0, 1},
       {1, 1, 1, 1}},
      {"pass 1 alone is not enough", nullptr, nullptr, &right, {}, {}, {}},
      {"a place nobody read", &dropped, &dropped, nullptr, {}, {}, {}},
      {"nothing", nullptr, nullptr, nullptr, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LineReading r = ChooseLineReading(c.binary, c.grey, c.plain, 60);
    // With no reading, the groups and both flag vectors are empty.
    EXPECT_EQ(r.groups, c.groups);
    EXPECT_EQ(r.uncertain, c.uncertain);
    EXPECT_EQ(r.settled, c.settled);
  }
}

// Each word's bottom is top + height. Digit groups are 20 high and the letter groups are 6 lower
// and 14 high, so all four bottoms come to top + k * fall + 20. With a fall of 2, the slope is 2
// per 60, that is atan(2 / 60).
TEST(EstimateSkewTest, FollowsTheBaselinesOfKeyLines) {
  // Groups of digits and of letters without ascenders: the boxes' tops differ, the bottoms
  // (baselines) fall 2 pixels per 60.
  auto line = [](int top, int fall) {
    OcrLine l = LineOf({{"3f9a", 0, top, 20, 90},
                        {"acea", 60, top + fall + 6, 14, 90},
                        {"77de", 120, top + 2 * fall, 20, 90},
                        {"ceca", 180, top + 3 * fall + 6, 14, 90}});
    return l;
  };
  const std::vector<OcrLine> skewed = {line(100, 2), line(150, 2), line(200, 2)};
  EXPECT_NEAR(EstimateSkew(skewed), std::atan(2.0 / 60), 1e-6);
  // A single level line is enough to give zero.
  EXPECT_NEAR(EstimateSkew({line(100, 0)}), 0.0, 1e-9);
  // Prose does not count, and nothing to go by is no skew.
  const std::vector<OcrLine> prose = {LineOf({{"Keep", 0, 0, 20, 90},
                                              {"this", 60, 10, 20, 90},
                                              {"key", 120, 20, 20, 90},
                                              {"safe", 180, 30, 20, 90}})};
  // The prose words fall 10 per 60 but are not key-like, so they give no skew at all.
  EXPECT_EQ(EstimateSkew(prose), 0.0);
  EXPECT_EQ(EstimateSkew({}), 0.0);
}

TEST(ComposeTextTest, CutOutReadingsReplaceKeyLinesAndNumberTheirDoubtfulGroups) {
  TsvBuilder plain;
  plain.Line(1, 10, {"Your", "key"})
      .Line(2, 100, {"3f9a", "Olc2", "77de", "b804"})
      .Line(2, 140, {"c@2b", "1650", "828d", "ab52"})
      .Line(2, 180, {"0000", "1111", "2222", "3333"});
  TsvBuilder hex;  // passes 2 and 3 ran for the last two lines
  hex.Line(2, 140, {"c02b", "1650", "828d", "ab52"}).Line(2, 180, {"0000", "1111", "2222", "3333"});
  std::vector<LineReading> cut(4);
  // Group 2 is doubted while every group is settled. Its number, 2, still goes to the uncertain
  // list.
  cut[1] = {
      {"3f9a", "01c2", "77de", "b804"}, {false, true, false, false}, {true, true, true, true}, {}};
  // Group 3 unsettled: the pass 2 reading decides it, except for the digit its glyphs told;
  // group 4 doubted.
  cut[3] = {{"0000", "1111", "2220", "3333"},
            {false, false, true, true},
            {true, true, false, true},
            {"????", "????", "???a", "????"}};
  std::vector<int> uncertain;
  const std::string text = ComposeText(ParseTsv(plain.str()), ParseTsv(hex.str()), {},
                                       DigitCase::kUpper, &cut, &uncertain);
  // Pass 2 read group 3 of the last line as "2222". The glyph reading's "a" replaces its last
  // digit, giving "222A".
  EXPECT_EQ(text,
            "Your key\n"
            "\n"
            "3F9A 01C2 77DE B804\n"
            "c02b 1650 828d ab52\n"
            "0000 1111 222A 3333\n");
  // Key order: line 1 is groups 1-4, the pass line 5-8, line 3 9-12.
  EXPECT_EQ(uncertain, (std::vector<int>{2, 11, 12}));
}

// Pass 2's prose fragments "e" and "d" do not matter. Only the key line does: "1c2" leaves it
// short of four four-digit groups. An empty pass 2 also calls for the lookalike pass.
TEST(NeedsLookalikePassTest, OnlyWhenAKeyLineLacksFourDigitGroups) {
  TsvBuilder plain;
  plain.Line(1, 10, {"Keep", "this", "key", "somewhere", "safe"})
      .Line(1, 100, {"3f9a", "Olc2", "77de", "b804"});
  TsvBuilder good, dropped, prose;
  good.Line(1, 10, {"e", "d"}).Line(1, 100, {"3f9a", "01c2", "77de", "b804"});
  dropped.Line(1, 10, {"e", "d"}).Line(1, 100, {"3f9a", "1c2", "77de", "b804"});
  const auto p = ParseTsv(plain.str());
  EXPECT_FALSE(NeedsLookalikePass(p, ParseTsv(good.str())));
  EXPECT_TRUE(NeedsLookalikePass(p, ParseTsv(dropped.str())));
  EXPECT_TRUE(NeedsLookalikePass(p, {}));
}

// The argument order is: program, picture, "stdout", the page segmentation, the allow list if any,
// extra arguments, then "tsv". The whitelist setting with its trailing space stays one argument,
// and a picture path with a space is not split.
TEST(TesseractArgumentsTest, RestrictedPassesAddTheAllowListAsOneArgument) {
  ReadSettings settings;
  settings.pageSegmentation = 4;
  settings.extraArguments = {"--dpi", "300"};
  EXPECT_EQ(TesseractArguments("/usr/bin/tesseract", "/a b/key.png", settings, Pass::kPlain,
                               DigitCase::kLower),
            (std::vector<std::string>{"/usr/bin/tesseract", "/a b/key.png", "stdout", "--psm", "4",
                                      "--dpi", "300", "tsv"}));
  EXPECT_EQ(TesseractArguments("t", "i.png", settings, Pass::kHex, DigitCase::kUpper),
            (std::vector<std::string>{"t", "i.png", "stdout", "--psm", "4", "-c",
                                      "tessedit_char_whitelist=0123456789ABCDEF ", "--dpi", "300",
                                      "tsv"}));
}

// FindTesseract must never pick the launcher itself, which has the same name.
class FindTesseractTest : public testing::Test {
 protected:
  // The folder name carries the process id and the fixture's address, so that concurrent runs do
  // not share it. Both fake "tesseract" scripts are made executable by their owner.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ocr-find-" + std::to_string(getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "own");
    fs::create_directories(dir_ / "system");
    for (const fs::path& p : {dir_ / "own" / "tesseract", dir_ / "system" / "tesseract"}) {
      std::ofstream(p) << "#!/bin/sh\n";
      fs::permissions(p, fs::perms::owner_all);
    }
    if (const char* path = std::getenv("PATH"))
      savedPath_ = path;
    // The chosen program is saved and then unset, so that each test starts from a PATH search
    // unless it sets the variable itself.
    if (const char* chosen = std::getenv("OSTREVAN_TESSERACT"))
      savedChosen_ = chosen;
    unsetenv("OSTREVAN_TESSERACT");
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    // savedChosen_ stays empty when the variable was unset, so it is unset again.
    if (savedChosen_.empty()) {
      unsetenv("OSTREVAN_TESSERACT");
    } else {
      setenv("OSTREVAN_TESSERACT", savedChosen_.c_str(), 1);
    }
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string savedPath_;
  std::string savedChosen_;
};

// PATH lists own, plain and system in that order. The launcher's own path is passed in and
// skipped, and the plain file has no execute bit, so the system copy is chosen.
TEST_F(FindTesseractTest, SkipsTheLaunchersOwnFolderAndPlainFiles) {
  const fs::path own = dir_ / "own" / "tesseract";
  fs::create_directories(dir_ / "plain");
  std::ofstream(dir_ / "plain" / "tesseract") << "not a program\n";
  fs::permissions(dir_ / "plain" / "tesseract", fs::perms::owner_read | fs::perms::owner_write);
  const std::string path =
      (dir_ / "own").string() + ":" + (dir_ / "plain").string() + ":" + (dir_ / "system").string();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(FindTesseract(own.string(), nullptr), (dir_ / "system" / "tesseract").string());

  // Nothing else on PATH: /usr/bin's.
  setenv("PATH", (dir_ / "own").string().c_str(), 1);
  // With only the launcher's folder on PATH, the result is /usr/bin/tesseract.
  EXPECT_EQ(FindTesseract(own.string(), nullptr), "/usr/bin/tesseract");
}

TEST_F(FindTesseractTest, FailsClearlyWhenOnlyTheLauncherIsThere) {
  setenv("PATH", "/usr/bin", 1);
  std::string error;
  // The launcher pretends to be /usr/bin's program: nothing else is left.
  EXPECT_EQ(FindTesseract("/usr/bin/tesseract", &error), "");
  EXPECT_NE(error.find("OSTREVAN_TESSERACT"), std::string::npos) << error;
}

TEST_F(FindTesseractTest, TheEnvironmentChoiceWins) {
  setenv("OSTREVAN_TESSERACT", "/opt/ocr/tesseract", 1);
  // The variable's value is returned ahead of any PATH search.
  EXPECT_EQ(FindTesseract("/usr/bin/tesseract", nullptr), "/opt/ocr/tesseract");
}

}  // namespace
}  // namespace ocr_launcher
