// Local date-time texts of many instants in a row, as Utils::Convert1970GMTtoDate writes them.
//
// The run-time library's local-time conversion takes a lock and searches the zone's transitions
// on every call, and an export converts two instants per message. Within one UTC hour whose
// first and last second have the same offset from UTC, every second has that offset (the zone
// database has no two changes of offset less than days apart), so the text follows from the
// offset and the calendar alone; the offsets of such hours are remembered. An hour that holds a
// change of offset, or whose local times do not follow from one offset (a zone that counts leap
// seconds, in the hour of a leap second), is always converted by the library.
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
  struct Hour {
    // Hours since 1970 UTC; -1 for a slot not filled yet.
    int64_t hour = -1;
    // Local time minus UTC in seconds, valid when `fixed`.
    int32_t offsetSeconds = 0;
    bool fixed = false;
  };
  // Direct-mapped by hour: 2^16 hours are seven and a half years of messages.
  static constexpr size_t kHourSlots = size_t{1} << 16;
  // The slots come in blocks of about ten days, each made when an hour in it is first looked up:
  // an export touches the blocks of the time its messages span, and a small one (or one that
  // ends early) does not fill a megabyte of slots it never uses.
  static constexpr size_t kBlockSlots = 256;

  const Hour& Lookup(int64_t hour);

  // kHourSlots / kBlockSlots blocks, on the heap: the object may live on a small stack.
  std::vector<std::unique_ptr<Hour[]>> blocks;
};

}  // namespace fernhook

#endif  // FERNHOOK_CHAT_LOCAL_DATE_H_
