// The update service's decisions without windows, threads or network.
#include "update/update_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevan::update {
namespace {

// Two entries in list order. The second's description holds quotes, so the round trip must escape
// them. Neither entry has signature fields, so ListText writes no signature keys for them.
const std::vector<UpdateEntry> kTwo = {
    {.version = "2.1.0",
     .remotePath = "https://ostrevan.example/d/2.1.0",
     .checksum = "ab",
     .descriptions = {"Faster backups"},
     .signature = {},
     .signatureUrl = {}},
    {.version = "2.0.30",
     .remotePath = "https://ostrevan.example/d/2.0.30",
     .checksum = "cd",
     .descriptions = {"Fixes \"quotes\""},
     .signature = {},
     .signatureUrl = {}},
};

TEST(UpdateModelTest, ListTextRoundTripAndRefusals) {
  const std::string text = ListText(kTwo);
  // rfind(prefix, 0) == 0 holds only when the text starts with the prefix. This pins the key order
  // version, md5, path_remote.
  EXPECT_EQ(text.rfind(R"([{"version":"2.1.0","md5":"ab","path_remote":)", 0), 0u) << text;
  const auto read = ParseListText(text);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].descriptions, kTwo[1].descriptions);
  EXPECT_EQ((*read)[1].remotePath, kTwo[1].remotePath);
  // Each text breaks a different rule. Empty input is a parse error, an object is not an array,
  // and an item is not an object. One entry lacks md5, path_remote and descriptions, and in
  // another a description is not a string.
  for (const char* bad : {"", "{}", "[1]", R"([{"version":"1"}])",
                          R"([{"version":"1","md5":"","path_remote":"","descriptions":[2]}])"}) {
    EXPECT_FALSE(ParseListText(bad).has_value()) << bad;
  }
}

TEST(UpdateModelTest, NotesEndEveryEntryWithAnEmptyLine) {
  // Every line ends in CR LF, and each entry adds one more CR LF. So the two entries give two
  // blank lines, the last at the very end.
  EXPECT_EQ(NotesText(kTwo, "version"),
            "version: 2.1.0\r\nFaster backups\r\n\r\nversion: 2.0.30\r\nFixes \"quotes\"\r\n\r\n");
}

TEST(UpdateModelTest, CheckOutcomes) {
  struct Case {
    const char* name;
    bool answered;
    std::string list;
    bool showAll;
    bool tipVisible;
    CheckOutcome outcome;
    bool holdsFound;
  };
  const std::string found = ListText(kTwo);
  // answered=false means the check got no reply, and an empty list means there is nothing newer.
  // Only a readable, non-empty list stores entries. With showAll false, a visible tip suppresses
  // the found tip, yet the entries are still held.
  const Case cases[] = {
      {"automatic, current", true, "", false, false, CheckOutcome::kNothing, false},
      {"automatic, failed", false, "", false, false, CheckOutcome::kNothing, false},
      {"automatic, found", true, found, false, false, CheckOutcome::kFoundTip, true},
      {"automatic, found, tip busy", true, found, false, true, CheckOutcome::kNothing, true},
      {"asked, current", true, "", true, false, CheckOutcome::kUpToDateAlert, false},
      {"asked, failed", false, "", true, false, CheckOutcome::kFailedAlert, false},
      {"asked, found", true, found, true, true, CheckOutcome::kShowList, true},
      {"asked, unreadable list", true, "[{", true, false, CheckOutcome::kFailedAlert, false},
      {"automatic, unreadable list", true, "[{", false, false, CheckOutcome::kNothing, false},
  };
  for (const Case& c : cases) {
    UpdateState state;
    // The first BeginCheck succeeds; the next one is refused while this check runs.
    ASSERT_TRUE(state.BeginCheck()) << c.name;
    EXPECT_FALSE(state.BeginCheck()) << c.name << ": a second check while one runs";
    // EndCheck clears the running flag whatever the outcome.
    EXPECT_EQ(state.EndCheck(c.answered, c.list, c.showAll, c.tipVisible), c.outcome) << c.name;
    EXPECT_EQ(state.HoldsFound(), c.holdsFound) << c.name;
    // Whatever the result, the next request is served: by a new check, or by the list.
    EXPECT_EQ(state.BeginCheck(), !c.holdsFound) << c.name;
  }
}

TEST(UpdateModelTest, DownloadsOneAtATimeWithAFreshCancelFlag) {
  UpdateState state;
  // BeginDownload needs held entries, and none exist before a check.
  EXPECT_FALSE(state.BeginDownload().has_value()) << "nothing found yet";
  ASSERT_TRUE(state.BeginCheck());
  state.EndCheck(true, ListText(kTwo), true, false);

  auto first = state.BeginDownload();
  ASSERT_TRUE(first.has_value());
  // The download takes the list's first entry.
  EXPECT_EQ(first->entry.version, "2.1.0");
  EXPECT_FALSE(state.BeginDownload().has_value()) << "a second download while one runs";
  state.CancelDownload();
  // CancelDownload sets the flag shared with the running download, so `first` sees it through its
  // own pointer.
  EXPECT_TRUE(first->cancelled->load());
  // Any end releases the entries: the next request checks again, and the next download is not
  // cancelled by the first one's flag.
  state.EndDownload();
  EXPECT_FALSE(state.HoldsFound());
  EXPECT_FALSE(state.Downloading());
  EXPECT_FALSE(state.BeginDownload().has_value());
  ASSERT_TRUE(state.BeginCheck()) << "a later request checks again";
  state.EndCheck(true, ListText(kTwo), false, false);
  auto retry = state.BeginDownload();
  ASSERT_TRUE(retry.has_value());
  // Each download gets a new flag: the retry's is false while the first one's stays true.
  EXPECT_FALSE(retry->cancelled->load());
  EXPECT_TRUE(first->cancelled->load());
}

TEST(UpdateModelTest, TheSignatureTravelsWithTheEntry) {
  std::vector<UpdateEntry> entries = kTwo;
  // Each signature field is written only when non-empty, so the field left unset reads back as an
  // empty string.
  entries[0].signature = "c2lnbmF0dXJl";
  entries[1].signatureUrl = "https://ostrevan.example/update/2.0.30.sig";
  const auto parsed = ParseListText(ListText(entries));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)[0].signature, "c2lnbmF0dXJl");
  EXPECT_EQ((*parsed)[0].signatureUrl, "");
  EXPECT_EQ((*parsed)[1].signatureUrl, "https://ostrevan.example/update/2.0.30.sig");
}

TEST(UpdateModelTest, TheSizeLineNamesBothSizesWithinTheTotal) {
  struct Case {
    int64_t value;
    int64_t total;
    const char* line;
  };
  // 1536 bytes show as 1.5 KB and 3 MiB as 3.0 MB. A 6 GiB value against a 5 GiB total is clamped
  // to the total, and -4 is clamped to 0.
  const Case cases[] = {
      {.value = 0, .total = 0, .line = "(downloaded 0 B, total 0 B)"},
      {.value = 1536, .total = 3 * 1024 * 1024, .line = "(downloaded 1.5 KB, total 3.0 MB)"},
      // Byte counts beyond 32 bits, and a value past the total shown as the total.
      {.value = 6LL << 30, .total = 5LL << 30, .line = "(downloaded 5.0 GB, total 5.0 GB)"},
      {.value = -4, .total = 100, .line = "(downloaded 0 B, total 100 B)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadSizeLine(c.value, c.total, "downloaded", "total"), c.line);
  }
}

}  // namespace
}  // namespace ostrevan::update
