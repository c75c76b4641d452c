// The font tables' keys and pixel sizes.
#include "shell/font_keys.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace ostrevan::shell {
namespace {

// Checks the two font tables' keys and the pixel sizes made from them. KeysOf walks a table's
// entries, checking that each key is what FontKey rebuilds from that entry's size and weight and
// that no key repeats. Expected builds the set a table should hold from two lists of sizes: one
// for sizes in both weights, one for sizes in the normal weight only. The table tests compare the
// two sets. The pixel test finds one entry by its key and checks FontPixelSize at a given scale.
std::set<std::string> KeysOf(FontTable table) {
  std::set<std::string> keys;
  for (const FontEntry& entry : FontEntries(table)) {
    EXPECT_EQ(entry.key, FontKey(table, entry.size, entry.bold));
    // A repeated key makes insert return false, so the failure names it; a set that silently
    // merged duplicates would also make the size checks below meaningless.
    EXPECT_TRUE(keys.insert(entry.key).second) << "twice: " << entry.key;
  }
  return keys;
}

// The keys of sizes `sizes` in the weights asked for.
std::set<std::string> Expected(FontTable table, std::initializer_list<int> both,
                               std::initializer_list<int> normalOnly) {
  std::set<std::string> keys;
  for (int size : both) {
    keys.insert(FontKey(table, size, true));
    keys.insert(FontKey(table, size, false));
  }
  // Sizes in this list get only the normal key, so a bold key for them must be absent from the
  // table.
  for (int size : normalOnly)
    keys.insert(FontKey(table, size, false));
  return keys;
}

TEST(FontKeys, TheGdiplusTableHasTwentyNineKeys) {
  const std::set<std::string> keys = KeysOf(FontTable::kGdiplus);
  EXPECT_EQ(keys, Expected(FontTable::kGdiplus,
                           {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 29, 30, 31}, {22, 23, 26}));
  // The count follows from the lists: 13 sizes in both weights give 26 keys, plus 3 normal-only
  // sizes gives 29.
  EXPECT_EQ(keys.size(), 29u);
  EXPECT_TRUE(keys.contains("font:gdiplus:12:bold"));
  EXPECT_TRUE(keys.contains("font:gdiplus:31:normal"));
  EXPECT_TRUE(keys.contains("font:gdiplus:22:normal"));
  for (const char* absent : {"font:gdiplus:22:bold", "font:gdiplus:23:bold", "font:gdiplus:26:bold",
                             "font:gdiplus:24:normal", "font:gdiplus:11:normal",
                             "font:gdiplus:32:normal", "font:16:bold"}) {
    EXPECT_FALSE(keys.contains(absent)) << absent;
  }
}

TEST(FontKeys, TheGdiTableHasTwentySevenKeysNoneAbove25) {
  const std::set<std::string> keys = KeysOf(FontTable::kGdi);
  EXPECT_EQ(keys,
            Expected(FontTable::kGdi, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25}, {22}));
  // 13 sizes in both weights plus one normal-only size give 27 keys.
  EXPECT_EQ(keys.size(), 27u);
  EXPECT_TRUE(keys.contains("font:22:normal"));
  EXPECT_FALSE(keys.contains("font:22:bold"));
  for (const FontEntry& entry : FontEntries(FontTable::kGdi)) {
    EXPECT_LE(entry.size, 25) << entry.key;
  }
}

TEST(FontKeys, PixelSizesFollowTheScale) {
  struct Case {
    const char* key;
    FontTable table;
    float scale;
    int pixels;
  };
  // The expected pixels show the fraction is dropped, not rounded: 31 × 1.25 = 38.75 gives 38, and
  // 13 × 1.5 = 19.5 gives 19.
  const Case cases[] = {
      {"font:16:normal", FontTable::kGdi, 1.25f, 20},
      {"font:gdiplus:31:bold", FontTable::kGdiplus, 1.25f, 38},
      {"font:gdiplus:13:normal", FontTable::kGdiplus, 1.5f, 19},
      {"font:12:bold", FontTable::kGdi, 1.0f, 12},
  };
  for (const Case& c : cases) {
    bool found = false;
    for (const FontEntry& entry : FontEntries(c.table)) {
      if (entry.key != c.key)
        continue;
      found = true;
      EXPECT_EQ(FontPixelSize(entry.size, c.scale), c.pixels) << c.key;
    }
    // Without this check, a key missing from the table would skip the size check and still pass.
    EXPECT_TRUE(found) << c.key;
  }
}

}  // namespace
}  // namespace ostrevan::shell
