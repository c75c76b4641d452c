// Date and time helpers of Utils.
//
// ctest runs this binary once per time zone (TZ unset, which is pinned to UTC below, and the
// named zones of kZones). Expected local texts are computed here from a table of UTC offsets and
// the calendar of <chrono>, independently of the run-time library's local-time conversion.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gantlet/utils.h"

namespace {

// Pin an unset TZ to UTC before anything converts local time.
const bool kZonePinned = [] {
  if (std::getenv("TZ") == nullptr)
    setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

struct Zone {
  const char* name;
  int64_t winterOffset;  // seconds east of UTC
  int64_t summerOffset;
};

// St. John's: -3:30 standard, -2:30 daylight saving (March to November); Kolkata: +5:30.
constexpr Zone kZones[] = {
    {"UTC", 0, 0},
    {"Asia/Kolkata", 19800, 19800},
    {"America/St_Johns", -12600, -9000},
};

const Zone* CurrentZone() {
  const char* tz = std::getenv("TZ");
  for (const Zone& zone : kZones) {
    if (tz != nullptr && std::strcmp(tz, zone.name) == 0)
      return &zone;
  }
  return nullptr;
}

// Season of an instant in the zones above that observe daylight saving time.
enum class Season { kWinter, kSummer };

std::string Render(int64_t utc, Season season) {
  using namespace std::chrono;
  const Zone* zone = CurrentZone();
  const int64_t offset = season == Season::kSummer ? zone->summerOffset : zone->winterOffset;
  const sys_seconds local{seconds{utc + offset}};
  const sys_days day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(local - day);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

class UtilsTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kZonePinned);
    ASSERT_NE(CurrentZone(), nullptr) << "no expected offsets for TZ=" << std::getenv("TZ");
  }
};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kLatest = 32535215999;  // 3000-12-31 23:59:59 UTC
constexpr int64_t kBase2001 = 978307200;
constexpr int64_t kGiga = 1000000000;

struct Conversion {
  int64_t input;
  int64_t instant;  // seconds since 1970 UTC that the result must show
  Season season;
};

TEST_F(UtilsTimeTest, Convert1970GMTtoDate) {
  const Conversion cases[] = {
      {0, 0, Season::kWinter},
      {-1, 0, Season::kWinter},  // negative counts as 0
      {kMin, 0, Season::kWinter},
      {1700000000, 1700000000, Season::kWinter},           // 2023-11-14
      {1689000000, 1689000000, Season::kSummer},           // 2023-07-10
      {1700000000000000000, 1700000000, Season::kWinter},  // nanoseconds
      {kLatest, kLatest, Season::kWinter},
      {kLatest + 1, (kLatest + 1) / kGiga, Season::kWinter},  // past 3000: nanoseconds
      {1000000000000, 1000, Season::kWinter},  // milliseconds are too large for seconds
      {kMax, kMax / kGiga, Season::kSummer},   // 2262-04-11
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(Utils::Convert1970GMTtoDate(c.input), Render(c.instant, c.season)) << c.input;
  }
}

TEST_F(UtilsTimeTest, Convert2001GMTtoDate) {
  const Conversion cases[] = {
      {0, kBase2001, Season::kWinter},
      {-5, kBase2001, Season::kWinter},
      {kMin, kBase2001, Season::kWinter},
      {86400 * 31 + 1, kBase2001 + 86400 * 31 + 1, Season::kWinter},
      {kLatest - kBase2001, kLatest, Season::kWinter},
      {kLatest - kBase2001 + 1, kBase2001 + (kLatest - kBase2001 + 1) / kGiga, Season::kWinter},
      // base + input overflows 64 bits: falls back to nanoseconds, no wrap-around.
      {kMax - kBase2001 + 1, kBase2001 + (kMax - kBase2001 + 1) / kGiga, Season::kSummer},
      {kMax, kBase2001 + kMax / kGiga, Season::kSummer},  // 2293-04-11
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(Utils::Convert2001GMTtoDate(c.input), Render(c.instant, c.season)) << c.input;
  }
}

TEST_F(UtilsTimeTest, ConvertUtcToLocalDate) {
  const Conversion accepted[] = {
      {0, 0, Season::kWinter},
      {1689000000, 1689000000, Season::kSummer},
      {kLatest, kLatest, Season::kWinter},
  };
  for (const Conversion& c : accepted) {
    EXPECT_EQ(Utils::ConvertUtcToLocalDate(c.input), Render(c.instant, c.season)) << c.input;
  }
  for (int64_t rejected : {int64_t{-1}, kLatest + 1, kMax, kMin}) {
    EXPECT_EQ(Utils::ConvertUtcToLocalDate(rejected), "") << rejected;
  }
}

TEST_F(UtilsTimeTest, MonthRange) {
  using namespace std::chrono;
  struct Case {
    int64_t instant;
    Season season;
  } cases[] = {
      {1702641600, Season::kWinter},  // 2023-12-15 12:00 UTC: December stays December
      {1707523200, Season::kWinter},  // 2024-02-10: leap February
      {4105900800, Season::kWinter},  // 2100-02-10: no leap day
      {1706738400, Season::kWinter},  // 2024-01-31 22:00 UTC: February east of UTC
      {1689000000, Season::kSummer}, {0, Season::kWinter},
  };
  for (const Case& c : cases) {
    const Zone* zone = CurrentZone();
    const int64_t offset = c.season == Season::kSummer ? zone->summerOffset : zone->winterOffset;
    const year_month_day local(floor<days>(sys_seconds{seconds{c.instant + offset}}));
    const year_month_day_last last(local.year() / local.month() / std::chrono::last);
    char first[16];
    char final[16];
    std::snprintf(first, sizeof(first), "%04d-%02u-01", static_cast<int>(local.year()),
                  static_cast<unsigned>(local.month()));
    std::snprintf(final, sizeof(final), "%04d-%02u-%02u", static_cast<int>(local.year()),
                  static_cast<unsigned>(local.month()), static_cast<unsigned>(last.day()));
    EXPECT_EQ(Utils::MonthRange(c.instant), std::make_pair(std::string(first), std::string(final)))
        << c.instant;
  }
  EXPECT_EQ(Utils::MonthRange(-1), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(Utils::MonthRange(kMax), std::make_pair(std::string(), std::string()));
}

TEST_F(UtilsTimeTest, ConvertSecondsToTimeDoesNotWrapHours) {
  struct Case {
    uint32_t seconds;
    const char* expected;
  } cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {3599, "00:59:59"},
      {86399, "23:59:59"},
      {25 * 3600 + 61, "25:01:01"},
      {360000, "100:00:00"},
      {4294967295u, "1193046:28:15"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<char, decltype(&std::free)> text(Utils::ConvertSecondsToTime(c.seconds),
                                                     &std::free);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), c.expected) << c.seconds;
  }
}

TEST_F(UtilsTimeTest, DateTextMatchesStrftimeAcrossTheRange) {
  // Every field at one and two digits, both ends of the range, and the daylight-saving changes
  // of the zone under test: steps of a prime number of seconds from 1970 to 3000, and each
  // second of two days around the 2023 changes.
  std::vector<int64_t> instants;
  for (int64_t t = 0; t <= kLatest; t += 7919 * 3607)
    instants.push_back(t);
  for (int64_t start : {int64_t{1678579200}, int64_t{1699142400}})  // 2023-03-12, 2023-11-05
    for (int64_t t = start - 86400; t < start + 86400; t += 59)
      instants.push_back(t);
  instants.push_back(kLatest);
  for (int64_t instant : instants) {
    const std::time_t t = static_cast<std::time_t>(instant);
    std::tm local{};
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    char expected[32];
    std::strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S", &local);
    ASSERT_EQ(Utils::ConvertUtcToLocalDate(instant), expected) << instant;
  }
}

TEST_F(UtilsTimeTest, GetCurrentDateIsNowInLocalTime) {
  // The text must equal the local rendering of a second between the two clock readings.
  const std::time_t before = std::time(nullptr);
  std::unique_ptr<char, decltype(&std::free)> text(Utils::GetCurrentDate(), &std::free);
  const std::time_t after = std::time(nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(std::strlen(text.get()), 19u);
  bool found = false;
  for (std::time_t t = before; t <= after && !found; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char expected[32];
    std::strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S", &local);
    found = std::strcmp(expected, text.get()) == 0;
  }
  EXPECT_TRUE(found) << text.get();
}

TEST_F(UtilsTimeTest, ConversionsAgreeAcrossThreads) {
  // Each thread converts its own instants; a shared conversion buffer would mix them up.
  const int64_t instants[] = {0, 86400 * 40 + 7, 1700000000, 1010000000, 1990000000, 4105900800};
  std::vector<std::string> expected;
  for (int64_t instant : instants)
    expected.push_back(Render(instant, Season::kWinter));

  std::vector<int> mismatches(std::size(instants), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(instants); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (Utils::ConvertUtcToLocalDate(instants[t]) != expected[t])
          ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(std::size(instants), 0));
}

}  // namespace
