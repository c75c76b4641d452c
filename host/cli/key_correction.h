// Correcting a backup key that OCR misread, by trying the characters it confuses against the
// decrypter's key check on the encrypted database. A check, not a decryption: the corrected key
// still goes through the full backup.
#ifndef OSTREVAN_CLI_KEY_CORRECTION_H_
#define OSTREVAN_CLI_KEY_CORRECTION_H_

#include <cstddef>
#include <functional>
#include <string>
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

// At most this many candidates are checked; a key with more confusable characters than fit is
// corrected only in its first ones.
inline constexpr size_t kMaxKeyCandidates = 128;

// The keys that differ from `read` in one character that OCR confuses with another hexadecimal
// digit (8 and B, 0 and D, 1 and 7, 6 and B, either case), in key order, at most `limit`.
std::vector<KeyCandidate> ConfusedKeyCandidates(const std::string& read, size_t limit);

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
KeyCorrection CorrectMisreadKey(const std::string& read, const KeyChecker& check);

// A checker that runs the decrypter `program` in its key-check mode on `encryptedFile`, the key
// passing through its standard input (never its arguments).
KeyChecker DecrypterKeyChecker(const std::string& program, const std::string& encryptedFile);

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_KEY_CORRECTION_H_
