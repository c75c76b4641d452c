// Reading a 64-digit backup key from a picture with the system's Tesseract program.
//
// Tesseract's English model misreads groups of hexadecimal digits in typical ways: "0" as "O"
// or "@", "1" as "l", "f" as "£". Restricting it to the hexadecimal digits (an allow-list) cures
// most of that, but then it sometimes drops the digit it would have misread instead; and applied
// to a whole phone screen, an allow-list turns the surrounding prose into hexadecimal-looking
// fragments that the key pattern may pick up. So the picture is read up to three times, each
// time whole, with the same page segmentation (so the lines line up by their boxes):
//
//   1. unrestricted: prose stays prose, and this reading tells which lines look like key lines
//      (3 to 8 words, most of them three to six hexadecimal digits or lookalikes);
//   2. with the hexadecimal digits only: its reading of each key-like line replaces the first;
//   3. only when some group of a key-like line did not come out of pass 2 as four digits: with
//      the digits plus the characters Tesseract mistakes them for. Such a group takes this
//      reading instead, its lookalikes written as the digits they stand for ("O" -> "0",
//      "l" -> "1", "£" -> "f", ...). None of them is a hexadecimal digit, so the mapping never
//      turns one digit into another.
//
// Before passes 2 and 3, the key-like lines are read once more on their own, cut out of the
// picture: turned straight (the skew measured on the baselines of pass 1's key words), enlarged
// to a comfortable height, and stacked into one small picture, read twice with the hexadecimal
// allow-list: made black on white at Otsu's threshold, and in grey levels. A line that either
// reading gets as four groups of four digits takes it, each group decided by a vote with pass 1's
// reading; a group the readings disagree on, or read with low confidence, is marked uncertain. Only
// lines that neither reading gets right go through passes 2 and 3, which then run on the whole
// picture.
//
// Then every glyph of those lines is read on its own: each group's word box is split into its
// four runs of inked columns (two glyphs that touch, one run twice as wide, are cut apart), and
// the glyphs are cut out (of both pictures) and stacked one to a line. Tesseract reads a
// character partly from its neighbours, and on some keys every reading of a line agrees on the
// same wrong digit ("ba0d" as "badd", "e6aa" as "ebaa") while the glyph alone is read right. A
// glyph's digit is told by a reading of at least `uncertainBelow` confidence that the other
// picture's reading does not contradict, or by both readings alike. Where that differs from the
// line's vote, it is checked against the key's own glyphs (all in one font): it replaces the
// vote's digit only when the glyph's shape resembles another glyph of the told digit closely,
// and more than any of the vote's; its group is then marked uncertain. The told digits stand
// whichever reading their group finally takes, and a group whose four glyphs are all told is
// settled. A line of which every reading dropped a digit of one group (so no reading has four
// groups) is split into its sixteen glyphs as a whole; its lost group takes each glyph's digit
// from the key glyph it resembles, else from its reading, and is marked uncertain.
//
// Before all this, a line among the key lines that pass 1 did not take for one, because of
// marks beside the key (a photo's screen edge or glare) or words misread beyond recognition, is
// placed with them by its position (MarkKeyBlock).
//
// Lines that do not look like key lines keep their unrestricted reading. Words are joined with
// single spaces and text blocks separated by a blank line, as in Tesseract's own text output.
// The letter case of the allow-lists follows the key lines of pass 1 (upper case when they hold
// more of A-F than of a-f).
#ifndef OCR_LAUNCHER_KEY_READER_H_
#define OCR_LAUNCHER_KEY_READER_H_

#include <string>
#include <string_view>
#include <vector>

namespace ocr_launcher {

enum class DigitCase {
  kLower = 1,   // allow a-f
  kUpper = 2,   // allow A-F
  kBoth = 3,    // allow both
  kDetect = 4,  // kLower or kUpper, after the unrestricted reading
};

struct ReadSettings {
  // Tesseract's page segmentation mode, the same for every pass.
  int pageSegmentation = 6;
  // Pass 2, the hexadecimal allow-list.
  bool hexPass = true;
  // Pass 3, the allow-list with lookalikes, for the groups pass 2 did not read as four digits
  // (for every key-like line when pass 2 is off).
  bool lookalikePass = true;
  DigitCase digitCase = DigitCase::kDetect;
  // More Tesseract arguments for every pass (measurements only, e.g. "--dpi", "300").
  std::vector<std::string> extraArguments;
  // The reading of the key lines cut out of the picture.
  bool lineReading = true;
  // The height the digits of a cut-out line are enlarged to (never shrunk), in pixels.
  double lineDigitHeight = 40;
  // A group read with a lower confidence (0-100) than this is marked uncertain.
  double uncertainBelow = 60;
  // Each glyph of the cut-out lines read on its own as well (one glyph a line, so that
  // Tesseract cannot lean on its neighbours), to mend digits every line reading got wrong.
  bool glyphReading = true;
};

struct OcrWord {
  std::string text;
  int left = 0;
  int width = 0;
  int top = 0;
  int height = 0;
  double confidence = -1;  // Tesseract's, 0-100; -1 when it gave none
};

// One line of Tesseract's TSV output: its block, its box in pixels, its words.
struct OcrLine {
  int block = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<OcrWord> words;
  // Taken for a key line by its place in the key block, whatever its words look like
  // (MarkKeyBlock).
  bool inKeyBlock = false;

  std::vector<std::string> Texts() const;
};

enum class Pass {
  kPlain = 1,      // no allow-list
  kHex = 2,        // the hexadecimal digits
  kLookalike = 3,  // the digits and their lookalikes
};

// The lines of a TSV text, in reading order. Rows that do not parse are skipped; a line without
// words is kept (with no words) so that the passes still line up.
std::vector<OcrLine> ParseTsv(std::string_view tsv);

// True for a line of 3 to 8 words of which at least three quarters look like groups of
// hexadecimal digits (3 to 6 characters, at most one that is neither a digit, a letter a-f in
// either case, nor a known lookalike).
bool LooksLikeKeyLine(const std::vector<std::string>& words);

// True for a line that looks like a key line or was placed in the key block by MarkKeyBlock.
bool IsKeyLine(const OcrLine& line);

// A key is a block of lines. A line next to the block's key-like lines (within one and a half
// times their spacing) that does not look like a key line itself
//  - because of marks beyond the block's left or right edge (the screen's edge, a glare, in a
//    photo) loses the words wholly beyond those edges (by more than a digit's height), box and
//    all, when what is left looks like a key line;
//  - else, when what is left is four words whose left edges line up with the block's four
//    groups (each within a digit's height), two of them at least looking like groups, is marked
//    `inKeyBlock`: misread so badly that its words do not look like a key line ("83ff 5c25"
//    read "S3Tt Seem"), it still stands where a key line stands.
// Needs two key-like lines to go by; other lines are left as they are.
void MarkKeyBlock(std::vector<OcrLine>* lines);

// `word` with every lookalike character replaced by the digit it stands for, in `digitCase`
// (kUpper: upper case; otherwise lower case).
std::string MapLookalikes(std::string_view word, DigitCase digitCase = DigitCase::kLower);

// kUpper when the key-like lines of `plain` hold more of A-F than of a-f, else kLower.
DigitCase DetectCase(const std::vector<OcrLine>& plain);

// The allow-list of a restricted pass; it ends with a space, without which Tesseract reads every
// line as one word. "" for kPlain.
std::string AllowList(Pass pass, DigitCase digitCase);

// Tesseract's argument list for one pass that writes TSV to standard output. `digitCase` is
// kLower, kUpper or kBoth.
std::vector<std::string> TesseractArguments(const std::string& program, const std::string& image,
                                            const ReadSettings& settings, Pass pass,
                                            DigitCase digitCase);

// True when some key-like line of `plain` has no reading in `hex`, or one with a word that is
// not four characters long: then pass 3 is needed.
bool NeedsLookalikePass(const std::vector<OcrLine>& plain, const std::vector<OcrLine>& hex);

// The reading of one key line from the cut-out pictures: its four groups when some reading gave
// four groups of four digits, else empty; `uncertain` marks the groups (0-3) to doubt.
struct LineReading {
  std::vector<std::string> groups;
  std::vector<bool> uncertain;
  // False for a group no two readings agreed on: passes 2 and 3 decide it.
  std::vector<bool> settled;
  // Each group's digits as its glyphs read on their own tell them, '?' for a glyph they do not
  // tell; empty without the glyph reading. They stand whichever reading the group takes.
  std::vector<std::string> glyphDigits;

  bool Settled() const;
};

// Picks among the binary and the grey reading of one cut-out line and pass 1's reading of it
// (lookalikes mapped): each group takes the value most of them agree on (the binary reading
// breaking ties) and is uncertain unless all agree or when read with low confidence; a group no
// two of them agree on is unsettled. Empty when neither cut-out reading is four groups of four
// digits. Any of them may be null.
LineReading ChooseLineReading(const OcrLine* binary, const OcrLine* grey, const OcrLine* plain,
                              double uncertainBelow);

// The skew of the key lines in radians (positive: falling to the right), from the bottoms of the
// words of the key-like lines of `plain` (the baseline: hexadecimal digits have no descenders);
// 0 when it cannot be told.
double EstimateSkew(const std::vector<OcrLine>& plain);

// The text to hand over, composed from the passes as described above; `hex` or `lookalike` may
// be empty (pass not run). `lineReadings`, when given, holds one entry per line of `plain`: a
// key-like line with a reading there takes it instead of passes 2 and 3 (their reading, when it
// is four groups, still decides the unsettled groups), and `uncertainGroups`
// (when given) receives the 1-based numbers, in key order, of the groups its readings mark.
std::string ComposeText(const std::vector<OcrLine>& plain, const std::vector<OcrLine>& hex,
                        const std::vector<OcrLine>& lookalike, DigitCase digitCase,
                        const std::vector<LineReading>* lineReadings = nullptr,
                        std::vector<int>* uncertainGroups = nullptr);

struct ReadResult {
  bool ok = false;
  int exitCode = 1;   // the status to exit with: Tesseract's own when it failed
  std::string text;   // when ok: the text to write
  std::string error;  // when not ok: why, for people
  int passes = 0;     // how many times Tesseract ran
  // When ok: the 1-based numbers of the key groups read with low confidence, in key order.
  std::vector<int> uncertainGroups;
};

// Runs the passes of `program` (a Tesseract) over `image` and composes the text.
ReadResult ReadKeyText(const std::string& program, const std::string& image,
                       const ReadSettings& settings);

// The system's Tesseract: $OSTREVAN_TESSERACT when set, else the first program named
// "tesseract" on PATH, else in /usr/bin, that is neither `ownPath` (the launcher, which has the
// same name) nor in its folder. "" with `error` set when there is none.
std::string FindTesseract(const std::string& ownPath, std::string* error);

}  // namespace ocr_launcher

#endif  // OCR_LAUNCHER_KEY_READER_H_
