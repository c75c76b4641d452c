// LocalDateCache against Utils::Convert1970GMTtoDate, the conversion it must equal, in each time
// zone ctest runs this binary in (among them one with daylight saving time and one whose
// daylight saving time moves the clock by half an hour).
#include "local_date.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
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

// An export's instants jump back and forth in time (a chat's messages, one chat after another):
// the day and the local date remembered from the instant before must never leak into the next
// one. Instants a few seconds to a few years apart, in an order that goes back as often as on,
// many of them near midnight, where a local date differs from the UTC date.
TEST_F(LocalDateCacheTest, InstantsInAnyOrder) {
  std::mt19937_64 random(20261214);
  std::uniform_int_distribution<int64_t> anyInstant(0, 4102444799);
  std::uniform_int_distribution<int64_t> step(-3 * 86400, 3 * 86400);
  int64_t seconds = 1546300800;  // 2019-01-01 00:00:00 UTC
  for (int i = 0; i < 200000; ++i) {
    switch (i % 4) {
      case 0:
        seconds = anyInstant(random);
        break;
      case 1:
        seconds = seconds / 86400 * 86400 + 86400 - 1 - step(random) % 7200;
        break;
      default:
        seconds = std::clamp<int64_t>(seconds + step(random), 0, 4102444799);
    }
    if (!Same(seconds))
      return;
  }
}

// The slots are made block by block when first used: days on both sides of a block's edge, the
// first and the last day the table covers, in an order that makes each block new, then old.
TEST_F(LocalDateCacheTest, DaysAtTheEdgesOfTheBlocks) {
  constexpr int64_t kLastDay = 47481;  // 2099-12-31
  for (int64_t day : {int64_t{255}, int64_t{256}, int64_t{0}, kLastDay, kLastDay - 1, int64_t{511},
                      int64_t{512}, int64_t{255}, int64_t{47360}, int64_t{47359}}) {
    for (int64_t seconds : {day * 86400, day * 86400 + 43199, day * 86400 + 86399}) {
      if (!Same(seconds))
        return;
    }
  }
}

}  // namespace
