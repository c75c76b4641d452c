#include "key_correction.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "marrow/process.h"
#include "marrow/small_text.h"
#include "varnel/decrypter_output.h"

namespace ostrevan::cli {
namespace {

constexpr std::string_view kHexDigits = kBASHexDigits;
constexpr size_t kGroups = 16;

// For each character read, the digits it may stand for (lower case; the key is read in either
// case): the hexadecimal digits OCR takes for one another, and the letter S, which is no digit
// but what a 5 is read as when a group is followed by other characters.
std::string_view Confusions(char c) {
  switch (std::tolower(static_cast<unsigned char>(c))) {
    case 's':
      return "5";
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

std::vector<size_t> ParseUncertainGroups(std::string_view text) {
  std::vector<size_t> groups;
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
      break;
    }
    text.remove_prefix(start);
    const size_t end = std::min(text.find_first_of(" \t\r\n"), text.size());
    size_t number = 0;
    const auto [last, ec] = std::from_chars(text.data(), text.data() + end, number);
    if (ec == std::errc() && last == text.data() + end && number >= 1 && number <= kGroups &&
        std::find(groups.begin(), groups.end(), number - 1) == groups.end()) {
      groups.push_back(number - 1);
    }
    text.remove_prefix(end);
  }
  return groups;
}

std::vector<KeyCandidate> ConfusedKeyCandidates(const std::string& read, size_t limit,
                                                const std::vector<size_t>& uncertainGroups) {
  std::vector<KeyCandidate> candidates;
  std::vector<bool> tried(read.size(), false);
  // Hexadecimal digits are read in either case; the corrections are lower case.
  auto add = [&](size_t i, char other) {
    if (candidates.size() == limit) {
      return false;
    }
    KeyCandidate candidate{read, {i, read[i], other}};
    candidate.key[i] = other;
    candidates.push_back(std::move(candidate));
    return true;
  };
  // A group the OCR program was unsure of may hold any misreading, not only the usual ones.
  for (const size_t group : uncertainGroups) {
    for (size_t i = group * kDigitsPerGroup;
         i < std::min((group + 1) * kDigitsPerGroup, read.size()); ++i) {
      if (tried[i]) {
        continue;
      }
      tried[i] = true;
      const char readLower = static_cast<char>(std::tolower(static_cast<unsigned char>(read[i])));
      for (const char other : kHexDigits) {
        if (other != readLower && !add(i, other)) {
          return candidates;
        }
      }
    }
  }
  for (size_t i = 0; i < read.size(); ++i) {
    if (tried[i]) {
      continue;
    }
    for (const char other : Confusions(read[i])) {
      if (!add(i, other)) {
        return candidates;
      }
    }
  }
  return candidates;
}

KeyCorrection CorrectMisreadKey(const std::string& read, const KeyChecker& check,
                                const std::vector<size_t>& uncertainGroups) {
  KeyCorrection result;
  size_t fits = 0;
  for (KeyCandidate& candidate : ConfusedKeyCandidates(read, kMaxKeyCandidates, uncertainGroups)) {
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
