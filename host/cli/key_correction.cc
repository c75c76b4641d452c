#include "key_correction.h"

#include <cctype>
#include <string_view>

#include "marrow/process.h"
#include "varnel/decrypter_output.h"

namespace ostrevan::cli {
namespace {

// For each hexadecimal digit, the digits OCR takes it for (lower case; the key is read in
// either case). 5/S is left out: S is no digit, so a key holding it never reaches the decrypter.
std::string_view Confusions(char c) {
  switch (std::tolower(static_cast<unsigned char>(c))) {
    case '8':
      return "b";
    case 'b':
      return "86";
    case '6':
      return "b";
    case '0':
      return "d";
    case 'd':
      return "0";
    case '1':
      return "7";
    case '7':
      return "1";
    default:
      return "";
  }
}

}  // namespace

std::vector<KeyCandidate> ConfusedKeyCandidates(const std::string& read, size_t limit) {
  std::vector<KeyCandidate> candidates;
  for (size_t i = 0; i < read.size(); ++i) {
    for (const char other : Confusions(read[i])) {
      if (candidates.size() == limit) {
        return candidates;
      }
      // Hexadecimal digits are read in either case; the corrections are lower case.
      KeyCandidate candidate{read, {i, read[i], other}};
      candidate.key[i] = other;
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

KeyCorrection CorrectMisreadKey(const std::string& read, const KeyChecker& check) {
  KeyCorrection result;
  size_t fits = 0;
  for (KeyCandidate& candidate : ConfusedKeyCandidates(read, kMaxKeyCandidates)) {
    ++result.tried;
    switch (check(candidate.key)) {
      case KeyCheckAnswer::kFits:
        if (++fits == 2) {
          result.outcome = CorrectionOutcome::kSeveralFit;
          result.corrected = KeyCandidate();
          return result;
        }
        result.corrected = std::move(candidate);
        break;
      case KeyCheckAnswer::kDoesNotFit:
        break;
      case KeyCheckAnswer::kCannotCheck:
        result.outcome = CorrectionOutcome::kCannotCheck;
        result.corrected = KeyCandidate();
        return result;
    }
  }
  result.outcome = fits == 1 ? CorrectionOutcome::kCorrected : CorrectionOutcome::kNoneFits;
  return result;
}

KeyChecker DecrypterKeyChecker(const std::string& program, const std::string& encryptedFile) {
  return [program, encryptedFile](const std::string& key) {
    BASProcessOptions options;
    options.outputMode = BASProcessOutput::kDiscard;
    options.standardInput = key + "\n";
    const BASProcessResult run =
        BASProcess::Run({program, varnel::kCheckKeyOption, "-", encryptedFile}, options);
    if (!run.started || run.termSignal != 0) {
      return KeyCheckAnswer::kCannotCheck;
    }
    switch (run.exitCode) {
      case varnel::kExitKeyFits:
        return KeyCheckAnswer::kFits;
      case varnel::kExitKeyDoesNotFit:
        return KeyCheckAnswer::kDoesNotFit;
      default:
        return KeyCheckAnswer::kCannotCheck;
    }
  };
}

}  // namespace ostrevan::cli
