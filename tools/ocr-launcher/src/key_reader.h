// Reading a 64-digit backup key from a picture with the system's Tesseract program.
//
// Tesseract's English model misreads hexadecimal groups in typical ways: "0" as "O", "1" as
// "l", "f" as "£". Restricting it to hexadecimal digits (an allow-list) cures most of that, but
// applied to a whole phone screen it also turns the surrounding prose into hexadecimal-looking
// fragments that the key pattern may pick up. So the picture is read twice:
//
//   1. unrestricted, which reads prose as prose and tells which lines look like key lines;
//   2. with an allow-list of the hexadecimal digits plus the characters Tesseract mistakes them
//      for, whose reading replaces the key-like lines of the first pass. The mistaken characters
//      are then written as the digits they stand for ("O" -> "0", "l" -> "1", "£" -> "f", ...).
//      None of them can be part of a key, so this never turns a correct digit into another.
//
// Every other line keeps its unrestricted reading. Lines are joined with single spaces between
// words and a blank line between text blocks, as Tesseract's own text output has them.
#ifndef OCR_LAUNCHER_KEY_READER_H_
#define OCR_LAUNCHER_KEY_READER_H_

#include <string>
#include <string_view>
#include <vector>

namespace ocr_launcher {

struct ReadSettings {
  // Tesseract's page segmentation mode for both passes.
  int pageSegmentation = 6;
  // Run the second, allow-listed pass over the key-like lines. Off: the unrestricted reading
  // alone (then the lookalike mapping is applied to its key-like lines when enabled).
  bool restrictKeyLines = true;
  // Write lookalike characters in key-like lines as the digits they stand for.
  bool mapLookalikes = true;
  // Also allow the upper-case digits A-F in the second pass.
  bool upperCaseDigits = false;
  // More Tesseract arguments for both passes (measurements only, e.g. "--dpi", "300").
  std::vector<std::string> extraArguments;
};

// One line of Tesseract's TSV output: its block, its box in pixels, its words.
struct OcrLine {
  int block = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::string> words;
};

// The lines of a TSV text, in reading order. Rows that do not parse are skipped; a line without
// words is kept (with no words) so that the two passes still line up.
std::vector<OcrLine> ParseTsv(std::string_view tsv);

// True for a line of 3 to 8 words of which at least three quarters look like groups of
// hexadecimal digits (3 to 6 characters, at most one that is neither a digit, a letter a-f in
// either case, nor a known lookalike).
bool LooksLikeKeyLine(const std::vector<std::string>& words);

// `word` with every lookalike character replaced by the digit it stands for.
std::string MapLookalikes(std::string_view word);

// The text to hand over: `plain`'s lines, each key-like one replaced by the `restricted` line
// with the same box (when there is one), mapped when `mapLookalikes`.
std::string ComposeText(const std::vector<OcrLine>& plain, const std::vector<OcrLine>& restricted,
                        bool mapLookalikes);

// The allow-list of the second pass: the digits, their lookalikes and the space.
std::string AllowList(bool upperCaseDigits);

// Tesseract's argument list for one pass that writes TSV to standard output.
std::vector<std::string> TesseractArguments(const std::string& program, const std::string& image,
                                            const ReadSettings& settings, bool restricted);

struct ReadResult {
  bool ok = false;
  int exitCode = 1;   // the status to exit with: Tesseract's own when it failed
  std::string text;   // when ok: the text to write
  std::string error;  // when not ok: why, for people
};

// Runs both passes of `program` (a Tesseract) over `image` and composes the text.
ReadResult ReadKeyText(const std::string& program, const std::string& image,
                       const ReadSettings& settings);

// The system's Tesseract: $OSTREVAN_TESSERACT when set, else the first program named
// "tesseract" in /usr/bin or on PATH that is neither `ownPath` (the launcher, which has the same
// name) nor in its folder. "" with `error` set when there is none.
std::string FindTesseract(const std::string& ownPath, std::string* error);

}  // namespace ocr_launcher

#endif  // OCR_LAUNCHER_KEY_READER_H_
