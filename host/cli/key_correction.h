// Correcting a backup key that OCR misread, by trying the characters it confuses against the
// decrypter's key check on the encrypted database. A check, not a decryption: the corrected key
// still goes through the full backup.
#ifndef OSTREVAN_CLI_KEY_CORRECTION_H_
#define OSTREVAN_CLI_KEY_CORRECTION_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan::cli {

// One changed character of a key.
struct KeyEdit {
  size_t position = 0;  // 0-based index into the key text
  char read = 0;        // what OCR read there
  char corrected = 0;   // what the candidate has there
};

struct KeyCandidate {
  std::string key;
  KeyEdit edit;
};

// At most this many candidates are checked (two uncertain groups and the confusable characters
// of a typical key fit); a key with more than fit is corrected only in its first ones.
inline constexpr size_t kMaxKeyCandidates = 256;

// The OCR program's second output, beside its text OUTBASE.txt: OUTBASE + this suffix, written
// only when some group of the key was read with low confidence. It holds the numbers of those
// groups (1 to 16, in key order, separated by white space) and never a digit of the key.
inline constexpr std::string_view kUncertainGroupsSuffix = ".uncertain";
inline constexpr size_t kDigitsPerGroup = 4;

// The group numbers of such a file as 0-based group indexes, in the order given; anything that is
// not a number from 1 to 16 is skipped, so a damaged file only costs candidates.
std::vector<size_t> ParseUncertainGroups(std::string_view text);

// The keys that differ from `read` in one character, at most `limit`: first, within each group of
// `uncertainGroups` (0-based indexes), every other hexadecimal digit in each place; then, in key
// order, each character that OCR confuses with another digit (8 and B, 0 and D, 1 and 7, 6 and B,
// the letter S for 5, either case).
std::vector<KeyCandidate> ConfusedKeyCandidates(const std::string& read, size_t limit,
                                                const std::vector<size_t>& uncertainGroups = {});

// What the key check said of one key.
enum class KeyCheckAnswer {
  kFits = 1,
  kDoesNotFit = 2,
  kCannotCheck = 3,  // the file or the checker is not usable: no candidate can be judged
};

// Checks one key against the encrypted database; must not show or log the key.
using KeyChecker = std::function<KeyCheckAnswer(const std::string& key)>;

enum class CorrectionOutcome {
  kCorrected = 1,    // exactly one candidate fits: *corrected holds it
  kNoneFits = 2,     // no candidate fits
  kSeveralFit = 3,   // more than one fits: no guess is made
  kCannotCheck = 4,  // the checker could not judge
};

struct KeyCorrection {
  CorrectionOutcome outcome = CorrectionOutcome::kNoneFits;
  KeyCandidate corrected;  // set for kCorrected
  size_t tried = 0;        // candidates checked
};

// Checks the candidates of `read` until two fit or they run out.
KeyCorrection CorrectMisreadKey(const std::string& read, const KeyChecker& check,
                                const std::vector<size_t>& uncertainGroups = {});

// A checker that runs the decrypter `program` in its key-check mode on `encryptedFile`, the key
// passing through its standard input (never its arguments).
KeyChecker DecrypterKeyChecker(const std::string& program, const std::string& encryptedFile);

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_KEY_CORRECTION_H_
