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

// The key the checkers below accept as the right one; the tests make misreadings by changing
// single characters of it.
constexpr char kKey[] = "5c3e1b9a0d4f7e2c8b6a1d0e9f3c7b2a4e8d1c6b0a9f5e3d7c2b8a1e4f6d0c9b";

// Each candidate is the read text with exactly one character replaced by a character it is often
// confused with, ordered by position and, within a position, by the table's order ("b" gives "8"
// before "6"); the limit cuts the list, so "88888" with a limit of 3 yields only positions 0 to 2.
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
      {"the letter S for 5", "aS2s", 10, {{1, 'S', '5'}, {3, 's', '5'}}},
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
      // The candidate's key must be the read text with only the edited position changed, so the
      // edit and the key cannot disagree.
      std::string key = c.read;
      key[c.expected[i].position] = c.expected[i].corrected;
      EXPECT_EQ(candidates[i].key, key);
    }
  }
}

// Group 1 (0-based) covers characters 4 to 7; each of those four positions is tried with every
// other hex digit, 15 each, before the table is applied to the remaining positions.
TEST(ConfusedKeyCandidatesTest, TriesEveryDigitInUncertainGroupsFirst) {
  // Group 2 ("8c2e") uncertain: 4 x 15 candidates for it, then the table for the rest, without
  // trying its 8 a second time.
  const std::string read = "1a2b8c2e0f3a";
  const std::vector<KeyCandidate> candidates = ConfusedKeyCandidates(read, 100, {1});
  // The table then adds 1 to 7 at position 0, b to 8 and b to 6 at position 3, and 0 to d at
  // position 8; the 8 at position 4 is already inside the group, so the table skips it.
  ASSERT_EQ(candidates.size(), 60u + 4u);  // 1 -> 7, b -> 8, b -> 6, 0 -> d
  std::set<std::string> keys;
  for (size_t i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    // With 15 candidates per position, i from 0 to 14 lands on position 4, i from 15 to 29 on
    // position 5, and so on.
    EXPECT_EQ(candidates[i].edit.position, 4 + i / 15);
    EXPECT_NE(candidates[i].edit.corrected, read[candidates[i].edit.position]);
    keys.insert(candidates[i].key);
  }
  EXPECT_EQ(keys.size(), 60u) << "every candidate differs";
  EXPECT_EQ(candidates[60].edit.position, 0u);
  EXPECT_EQ(candidates[63].edit.position, 8u);
  EXPECT_EQ(candidates[63].edit.corrected, 'd');

  // Bounded, and a group beyond the end of a short read costs nothing.
  EXPECT_EQ(ConfusedKeyCandidates(read, 20, {1}).size(), 20u);
  // Group 15 covers characters 60 to 63, past the end of this 12-character read, so it excludes
  // nothing and the table alone gives the 4 edits above plus 8 to b at position 4: 5 candidates.
  EXPECT_EQ(ConfusedKeyCandidates(read, 100, {15}).size(), 5u);
}

// Numbers are 1-based group numbers separated by any whitespace; 0, 17, negative numbers and
// tokens that are not plain numbers ("4a") are dropped, and a repeat is kept once.
TEST(ParseUncertainGroupsTest, KeepsGroupNumbersFrom1To16) {
  const struct {
    const char* name;
    std::string text;
    std::vector<size_t> expected;  // 0-based
  } cases[] = {
      {"empty", "", {}},
      {"one per line", "3\n16\n", {2, 15}},
      {"spaces and tabs", " 1\t2  5 ", {0, 1, 4}},
      {"out of range and junk skipped", "0 17 x 4a -2 7", {6}},
      {"repeats once", "9 9", {8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseUncertainGroups(c.text), c.expected);
  }
}

TEST(CorrectMisreadKeyTest, AnUncertainGroupFindsAMisreadingOutsideTheTable) {
  // "3" read as "e" is no usual confusion: only the group's mark finds it.
  std::string read = kKey;
  ASSERT_EQ(read[2], '3');
  read[2] = 'e';
  auto check = [](const std::string& key) {
    return key == kKey ? KeyCheckAnswer::kFits : KeyCheckAnswer::kDoesNotFit;
  };
  // Without the uncertain-group mark only table edits are tried, and none of them turns "e" back
  // into "3".
  EXPECT_EQ(CorrectMisreadKey(read, check).outcome, CorrectionOutcome::kNoneFits);
  const KeyCorrection r = CorrectMisreadKey(read, check, {0});
  ASSERT_EQ(r.outcome, CorrectionOutcome::kCorrected);
  EXPECT_EQ(r.corrected.key, kKey);
  EXPECT_EQ(r.corrected.edit.position, 2u);
  EXPECT_EQ(r.corrected.edit.read, 'e');
  EXPECT_EQ(r.corrected.edit.corrected, '3');
  EXPECT_LE(r.tried, kMaxKeyCandidates);
}

TEST(CorrectMisreadKeyTest, UsesACorrectionOnlyWhenExactlyOneFits) {
  // kKey with digit 6 ('b') read as '8'; one of its other candidates changes digit 10 instead.
  std::string read = kKey;
  // Position 5 holds "b" in kKey, which the table confuses with "8"; position 9 holds "d", which
  // the table maps to "0", so otherCandidate is also among the candidates.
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
    // The checker counts its calls so that the reported number of tries can be compared with it.
    const KeyCorrection r = CorrectMisreadKey(read, [&](const std::string& key) {
      ++calls;
      EXPECT_NE(key, read) << "the key as read already failed";
      if (c.cannotCheck) {
        return KeyCheckAnswer::kCannotCheck;
      }
      return c.fitting.count(key) != 0 ? KeyCheckAnswer::kFits : KeyCheckAnswer::kDoesNotFit;
    });
    EXPECT_EQ(r.outcome, c.expected);
    // Even with exactly one right key among the fitting ones, a second fitting candidate makes the
    // outcome kSeveralFit, so nothing is corrected.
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
    // The length argument keeps the header's trailing NUL; without it the string would stop at
    // that NUL and the header would be 15 bytes.
    plain << std::string("SQLite format 3\0", 16) << std::string(5000, 'x');
  }
  BASProcessOptions options;
  const BASProcessResult encoded =
      BASProcess::Run({CRYPT15_ENCODE_PROGRAM, kKey, (folder / "plain.db").string(),
                       (folder / "msgstore.db.crypt15").string()},
                      options);
  ASSERT_TRUE(encoded.Succeeded()) << encoded.output;
  std::string wrong = kKey;
  // kKey starts with "5", so this key differs from it in exactly its first character.
  wrong[0] = '6';
  const KeyChecker check =
      DecrypterKeyChecker(VARNEL_PROGRAM, (folder / "msgstore.db.crypt15").string());
  EXPECT_EQ(check(kKey), KeyCheckAnswer::kFits);
  EXPECT_EQ(check(wrong), KeyCheckAnswer::kDoesNotFit);
  // A missing backup or a missing decrypter answers kCannotCheck rather than kDoesNotFit, so a
  // failure to run is never mistaken for a wrong key.
  EXPECT_EQ(DecrypterKeyChecker(VARNEL_PROGRAM, (folder / "missing").string())(kKey),
            KeyCheckAnswer::kCannotCheck);
  EXPECT_EQ(DecrypterKeyChecker((folder / "no-such-program").string(),
                                (folder / "msgstore.db.crypt15").string())(kKey),
            KeyCheckAnswer::kCannotCheck);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ostrevan::cli
