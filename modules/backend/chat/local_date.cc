/*
 * Turns seconds since 1970 UTC into local "YYYY-MM-DD hh:mm:ss" text, asking the library only for
 * each day's offset. Lookup converts a UTC day's first and last second with
 * Utils::Convert1970GMTtoDate, reads the offsets back through Digits and DaysFromCivil, and stores
 * them in a block slot made on first use. Convert1970GMTtoDate adds the stored offset and writes
 * the text with CivilFromDays and PutDigits. Days without one fixed offset, and instants outside
 * the table, go to the library.
 */
#include "local_date.h"

#include <algorithm>
#include <optional>
#include <string>

#include "gantlet/utils.h"

namespace fernhook {
namespace {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
// Instants from 1970 up to 2100-01-01 00:00:00 UTC take the remembered offsets; the rest (and
// the nanosecond reading of very large values) are left to Utils::Convert1970GMTtoDate.
constexpr int64_t kCachedUntil = 4102444800;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counting years from March puts the leap day last: 2000-02-29 becomes day 365 of year 1999.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// The inverse of DaysFromCivil (civil_from_days).
Civil CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The value of `count` digits at `text`, or -1 when one is not a digit.
int Digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  // No bounds test: OffsetAt checks the text's length before reading any digits.
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Local time minus UTC at `instant`, read back from the library's own text.
std::optional<int64_t> OffsetAt(int64_t instant) {
  const std::string text = Utils::Convert1970GMTtoDate(instant);
  if (text.size() != LocalDateCache::kTextLength || text[4] != '-' || text[7] != '-' ||
      text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  if (std::min({year, month, day, hour, minute, second}) < 0)
    return std::nullopt;
  // Example: instant 0 read back as "1970-01-01 08:00:00" gives local 28800, so the offset is
  // 28800.
  const int64_t local = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * kSecondsPerHour +
                        minute * 60 + second;
  return local - instant;
}

char* PutDigits(char* out, int64_t value, int width) {
  // Fills from the right, so a short value is zero-padded: 7 at width 2 gives "07".
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

// The block count rounds up: 47482 slots in blocks of 256 make 186 blocks.
LocalDateCache::LocalDateCache() : blocks((kDaySlots + kBlockSlots - 1) / kBlockSlots) {
  static_assert(kDaySlots * kSecondsPerDay == kCachedUntil, "a slot for every remembered day");
}

const LocalDateCache::Day& LocalDateCache::Lookup(int64_t day) {
  // The caller keeps `day` in 0..kDaySlots-1; day 300, for example, is slot 44 of block 1.
  std::unique_ptr<Day[]>& block = blocks[static_cast<size_t>(day) / kBlockSlots];
  if (!block)
    block = std::make_unique<Day[]>(kBlockSlots);
  Day& slot = block[static_cast<size_t>(day) % kBlockSlots];
  // A slot is filled once, even for a day without a fixed offset, so that day is never asked
  // again.
  if (slot.day != day) {
    const int64_t start = day * kSecondsPerDay;
    const std::optional<int64_t> first = OffsetAt(start);
    const std::optional<int64_t> last = OffsetAt(start + kSecondsPerDay - 1);
    slot.day = static_cast<int32_t>(day);
    // Only equal offsets at both ends, each smaller than a day, count as fixed; a text that does
    // not parse leaves the day to the library.
    slot.fixed =
        first && last && *first == *last && *first > -kSecondsPerDay && *first < kSecondsPerDay;
    slot.offsetSeconds = slot.fixed ? static_cast<int32_t>(*first) : 0;
  }
  return slot;
}

std::string_view LocalDateCache::Convert1970GMTtoDate(int64_t seconds,
                                                      std::array<char, kTextLength>& buffer) {
  if (seconds >= 0 && seconds < kCachedUntil) {
    const int64_t daySince1970 = seconds / kSecondsPerDay;
    // A copy of the slot, so further instants of the same UTC day skip even the block lookup.
    if (lastDay.day != daySince1970)
      lastDay = Lookup(daySince1970);
    if (lastDay.fixed) {
      const int64_t local = seconds + lastDay.offsetSeconds;
      // An offset can move the first hours of 1970 before it: floor division.
      int64_t days = local / kSecondsPerDay;
      // Example: seconds 1800 with offset -3600 give local -1800, then days -1 and ofDay 84600:
      // "1969-12-31 23:30:00".
      int64_t ofDay = local % kSecondsPerDay;
      if (ofDay < 0) {
        ofDay += kSecondsPerDay;
        --days;
      }
      if (days != lastLocalDay) {
        const Civil date = CivilFromDays(days);
        char* out = PutDigits(lastLocalDate.data(), date.year, 4);
        *out++ = '-';
        out = PutDigits(out, date.month, 2);
        *out++ = '-';
        out = PutDigits(out, date.day, 2);
        *out = ' ';
        lastLocalDay = days;
      }
      // Example: seconds 90000 with offset 3600 give local 93600, day 1 and 7200 seconds in:
      // "1970-01-02 02:00:00".
      char* out = std::copy(lastLocalDate.begin(), lastLocalDate.end(), buffer.data());
      out = PutDigits(out, ofDay / kSecondsPerHour, 2);
      *out++ = ':';
      out = PutDigits(out, ofDay / 60 % 60, 2);
      *out++ = ':';
      PutDigits(out, ofDay % 60, 2);
      return std::string_view(buffer.data(), kTextLength);
    }
  }
  const std::string text = Utils::Convert1970GMTtoDate(seconds);
  // A library text longer than the buffer is cut to 19 bytes; an empty text gives an empty view.
  const size_t length = std::min(text.size(), buffer.size());
  std::copy_n(text.data(), length, buffer.data());
  return std::string_view(buffer.data(), length);
}

}  // namespace fernhook
