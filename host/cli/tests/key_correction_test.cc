// The correction of a key OCR misread: the candidates tried, the decision among the keys that
// fit, and the checker that runs the real decrypter's key check on a real backup.
#include "key_correction.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "marrow/process.h"

namespace ostrevan::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "5c3e1b9a0d4f7e2c8b6a1d0e9f3c7b2a4e8d1c6b0a9f5e3d7c2b8a1e4f6d0c9b";

TEST(ConfusedKeyCandidatesTest, ChangesOneConfusableCharacterAtATime) {
  const struct {
    const char* name;
    std::string read;
    size_t limit;
    std::vector<KeyEdit> expected;
  } cases[] = {
      {"nothing confusable", "2345a9ce", 10, {}},
      {"every pair",
       "8b60d17",
       20,
       {{0, '8', 'b'},
        {1, 'b', '8'},
        {1, 'b', '6'},
        {2, '6', 'b'},
        {3, '0', 'd'},
        {4, 'd', '0'},
        {5, '1', '7'},
        {6, '7', '1'}}},
      {"upper case read", "B8D", 10, {{0, 'B', '8'}, {0, 'B', '6'}, {1, '8', 'b'}, {2, 'D', '0'}}},
      {"bounded", "88888", 3, {{0, '8', 'b'}, {1, '8', 'b'}, {2, '8', 'b'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<KeyCandidate> candidates = ConfusedKeyCandidates(c.read, c.limit);
    ASSERT_EQ(candidates.size(), c.expected.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(candidates[i].edit.position, c.expected[i].position);
      EXPECT_EQ(candidates[i].edit.read, c.expected[i].read);
      EXPECT_EQ(candidates[i].edit.corrected, c.expected[i].corrected);
      std::string key = c.read;
      key[c.expected[i].position] = c.expected[i].corrected;
      EXPECT_EQ(candidates[i].key, key);
    }
  }
}

TEST(CorrectMisreadKeyTest, UsesACorrectionOnlyWhenExactlyOneFits) {
  // kKey with digit 6 ('b') read as '8'; one of its other candidates changes digit 10 instead.
  std::string read = kKey;
  read[5] = '8';
  std::string otherCandidate = read;
  otherCandidate[9] = '0';
  const struct {
    const char* name;
    std::set<std::string> fitting;  // the keys the checker accepts
    bool cannotCheck = false;
    CorrectionOutcome expected;
  } cases[] = {
      {.name = "one",
       .fitting = {kKey},
       .cannotCheck = false,
       .expected = CorrectionOutcome::kCorrected},
      {.name = "none",
       .fitting = {},
       .cannotCheck = false,
       .expected = CorrectionOutcome::kNoneFits},
      {.name = "two",
       .fitting = {kKey, otherCandidate},
       .cannotCheck = false,
       .expected = CorrectionOutcome::kSeveralFit},
      {.name = "no check possible",
       .fitting = {},
       .cannotCheck = true,
       .expected = CorrectionOutcome::kCannotCheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t calls = 0;
    const KeyCorrection r = CorrectMisreadKey(read, [&](const std::string& key) {
      ++calls;
      EXPECT_NE(key, read) << "the key as read already failed";
      if (c.cannotCheck) {
        return KeyCheckAnswer::kCannotCheck;
      }
      return c.fitting.count(key) != 0 ? KeyCheckAnswer::kFits : KeyCheckAnswer::kDoesNotFit;
    });
    EXPECT_EQ(r.outcome, c.expected);
    EXPECT_EQ(r.tried, calls);
    EXPECT_LE(calls, kMaxKeyCandidates);
    if (c.expected == CorrectionOutcome::kCorrected) {
      EXPECT_EQ(r.corrected.key, kKey);
      EXPECT_EQ(r.corrected.edit.position, 5u);
      EXPECT_EQ(r.corrected.edit.read, '8');
      EXPECT_EQ(r.corrected.edit.corrected, 'b');
    } else {
      EXPECT_TRUE(r.corrected.key.empty());
    }
  }
}

// The checker against the real decrypter and a backup written by the test encoder.
TEST(DecrypterKeyCheckerTest, AnswersFromTheDecryptersKeyCheck) {
  char folderTemplate[] = "/tmp/key-correction-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const fs::path folder = folderTemplate;
  {
    std::ofstream plain(folder / "plain.db", std::ios::binary);
    plain << std::string("SQLite format 3\0", 16) << std::string(5000, 'x');
  }
  BASProcessOptions options;
  const BASProcessResult encoded =
      BASProcess::Run({CRYPT15_ENCODE_PROGRAM, kKey, (folder / "plain.db").string(),
                       (folder / "msgstore.db.crypt15").string()},
                      options);
  ASSERT_TRUE(encoded.Succeeded()) << encoded.output;
  std::string wrong = kKey;
  wrong[0] = '6';
  const KeyChecker check =
      DecrypterKeyChecker(VARNEL_PROGRAM, (folder / "msgstore.db.crypt15").string());
  EXPECT_EQ(check(kKey), KeyCheckAnswer::kFits);
  EXPECT_EQ(check(wrong), KeyCheckAnswer::kDoesNotFit);
  EXPECT_EQ(DecrypterKeyChecker(VARNEL_PROGRAM, (folder / "missing").string())(kKey),
            KeyCheckAnswer::kCannotCheck);
  EXPECT_EQ(DecrypterKeyChecker((folder / "no-such-program").string(),
                                (folder / "msgstore.db.crypt15").string())(kKey),
            KeyCheckAnswer::kCannotCheck);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ostrevan::cli
