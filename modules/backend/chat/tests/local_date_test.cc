// LocalDateCache against Utils::Convert1970GMTtoDate, the conversion it must equal, in each time
// zone ctest runs this binary in (among them one with daylight saving time and one whose
// daylight saving time moves the clock by half an hour).
#include "local_date.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "gantlet/utils.h"

namespace {

using fernhook::LocalDateCache;

class LocalDateCacheTest : public ::testing::Test {
 protected:
  // False (having recorded a failure) when the cache and the library disagree.
  bool Same(int64_t seconds) {
    const std::string expected = Utils::Convert1970GMTtoDate(seconds);
    const std::string_view actual = cache.Convert1970GMTtoDate(seconds, buffer);
    EXPECT_EQ(actual, expected) << seconds;
    return actual == expected;
  }

  LocalDateCache cache;
  std::array<char, LocalDateCache::kTextLength> buffer{};
};

TEST_F(LocalDateCacheTest, EdgesOfTheRememberedRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (int64_t seconds : {kMin, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{3599}, int64_t{3600},
                          int64_t{86399}, int64_t{86400}, int64_t{951782400} /* 2000-02-29 */,
                          int64_t{4102444799}, int64_t{4102444800}, int64_t{32535215999},
                          int64_t{32535216000}, int64_t{1700000000000000000}, kMax}) {
    Same(seconds);
  }
}

// 2023 minute by minute, and every second of the hours around the changes of Europe/Berlin and
// Australia/Lord_Howe that year (in the other zones these are ordinary hours).
TEST_F(LocalDateCacheTest, AYearAndTheChangesOfOffset) {
  for (int64_t seconds = 1672531200 - 86400; seconds < 1704067200 + 86400; seconds += 61) {
    if (!Same(seconds))
      return;
  }
  for (int64_t change : {1679792400, 1698541200, 1680361200, 1696087800}) {
    for (int64_t seconds = change - 7200; seconds < change + 7200; ++seconds) {
      if (!Same(seconds))
        return;
    }
  }
}

// Hours that share a slot replace each other; the answer stays right in either order.
TEST_F(LocalDateCacheTest, HoursSharingASlot) {
  constexpr int64_t kSlotsApart = int64_t{1} << 16;  // hours
  for (int64_t hour = 0; hour < 24 * 400; hour += 7) {
    for (int64_t seconds :
         {hour * 3600 + 17, (hour + kSlotsApart) * 3600 + 1234, hour * 3600 + 42}) {
      if (!Same(seconds))
        return;
    }
  }
}

// The slots are made block by block when first used: hours on both sides of a block's edge and
// of the wrap from the last slot to the first, in an order that makes each block new, then old.
TEST_F(LocalDateCacheTest, HoursAtTheEdgesOfTheBlocks) {
  constexpr int64_t kSlots = int64_t{1} << 16;  // hours
  for (int64_t hour :
       {int64_t{255}, int64_t{256}, int64_t{0}, kSlots - 1, kSlots, kSlots - 256, kSlots - 257,
        int64_t{511}, int64_t{512}, int64_t{255}, kSlots + 256, 2 * kSlots - 1}) {
    for (int64_t seconds : {hour * 3600, hour * 3600 + 1799, hour * 3600 + 3599}) {
      if (!Same(seconds))
        return;
    }
  }
}

}  // namespace
