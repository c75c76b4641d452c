// Local date-time texts of many instants in a row, as Utils::Convert1970GMTtoDate writes them.
//
// The run-time library's local-time conversion takes a lock and searches the zone's transitions
// on every call, and an export converts two instants per message. Within one UTC day whose first
// and last second have the same offset from UTC, every second has that offset (the zone database
// has no two changes of offset that cancel out within less than four days), so the text follows
// from the offset and the calendar alone; the offsets of such days are remembered. A day that
// holds a change of offset, or whose local times do not follow from one offset (a zone that counts
// leap seconds, on the day of a leap second), is always converted by the library.
#ifndef FERNHOOK_CHAT_LOCAL_DATE_H_
#define FERNHOOK_CHAT_LOCAL_DATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace fernhook {

// Not safe to share between threads; separate objects are independent. Assumes the process's
// time zone does not change while the object lives.
class LocalDateCache {
 public:
  LocalDateCache();

  // Length of a date-time text "YYYY-MM-DD hh:mm:ss".
  static constexpr size_t kTextLength = 19;

  // Utils::Convert1970GMTtoDate(seconds), written into `buffer`; the view refers to it (or is
  // empty where that function gives "").
  std::string_view Convert1970GMTtoDate(int64_t seconds, std::array<char, kTextLength>& buffer);

 private:
  struct Day {
    // Days since 1970-01-01 UTC; -1 for a slot not filled yet.
    int32_t day = -1;
    // Local time minus UTC in seconds, valid when `fixed`.
    int32_t offsetSeconds = 0;
    bool fixed = false;
  };
  // One slot for every day the table covers (1970 up to 2100), so that days never share one. A
  // day's slot is a few bytes: the days of the years an export spans stay in the processor's
  // cache, where a slot per hour would not.
  static constexpr size_t kDaySlots = 47482;
  // The slots come in blocks of 256 days, each made when a day in it is first looked up: a
  // small export (or one that ends early) does not fill slots it never uses.
  static constexpr size_t kBlockSlots = 256;

  const Day& Lookup(int64_t day);

  // The day looked up last: a message's sent and received times nearly always fall on one day.
  Day lastDay;
  // The local day written last and its "YYYY-MM-DD " text.
  int64_t lastLocalDay = -1;
  std::array<char, 11> lastLocalDate{};

  // kDaySlots / kBlockSlots blocks (rounded up), on the heap: the object may live on a small
  // stack.
  std::vector<std::unique_ptr<Day[]>> blocks;
};

}  // namespace fernhook

#endif  // FERNHOOK_CHAT_LOCAL_DATE_H_
