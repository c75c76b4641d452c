// Date and time helpers of Utils.
//
// Local time comes from localtime_r, the re-entrant form of std::localtime that <ctime> declares
// on this platform (std::localtime shares one buffer between threads). Every conversion is
// limited to 1970-01-01 00:00:00 .. 3000-12-31 23:59:59 UTC, the range the product's local-time
// conversion has always accepted; outside it a conversion "fails" and the callers fall back as
// documented in utils.h.
#include <cstdio>
#include <ctime>

#include "gantlet/utils.h"
#include "internal.h"

namespace {

constexpr int64_t kBase1970 = 0;
constexpr int64_t kBase2001 = 978307200;  // 2001-01-01 00:00:00 UTC
constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Writes `value` (0 <= value < 10^width) as exactly `width` digits, zero-padded on the left.
char* PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// "YYYY-MM-DD hh:mm:ss". Export runs format two dates per message, so the common case writes
// the fixed-width digits directly instead of going through snprintf; fields outside their
// fixed width (never produced by the accepted range) keep the printf form "%.4d-%.2d-...".
std::string FormatDateTime(const std::tm& local) {
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  const bool fixedWidth = year >= 0 && year <= 9999 && month >= 0 && month <= 99 &&
                          local.tm_mday >= 0 && local.tm_mday <= 99 && local.tm_hour >= 0 &&
                          local.tm_hour <= 99 && local.tm_min >= 0 && local.tm_min <= 99 &&
                          local.tm_sec >= 0 && local.tm_sec <= 99;
  if (!fixedWidth) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, month, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
  }
  char text[19];
  char* out = PutDigits(text, year, 4);
  *out++ = '-';
  out = PutDigits(out, month, 2);
  *out++ = '-';
  out = PutDigits(out, local.tm_mday, 2);
  *out++ = ' ';
  out = PutDigits(out, local.tm_hour, 2);
  *out++ = ':';
  out = PutDigits(out, local.tm_min, 2);
  *out++ = ':';
  PutDigits(out, local.tm_sec, 2);
  return std::string(text, sizeof(text));
}

// base + offset as local time, false when the sum leaves the accepted range. Both are
// non-negative and the limit is checked before adding, so nothing can overflow.
bool LocalTimeAfter(int64_t base, int64_t offset, std::tm* out) {
  if (offset > gantlet::kLatestInstant - base)
    return false;
  return gantlet::LocalTimeOf(base + offset, out);
}

std::string ConvertFromBase(int64_t base, int64_t seconds) {
  if (seconds < 0)
    seconds = 0;
  std::tm local{};
  if (LocalTimeAfter(base, seconds, &local))
    return FormatDateTime(local);
  // Too far out for seconds: the value is taken to be nanoseconds.
  if (LocalTimeAfter(base, seconds / kNanosecondsPerSecond, &local))
    return FormatDateTime(local);
  return {};
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month /* 1-12 */) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

namespace gantlet {

bool LocalTimeOf(int64_t instant, std::tm* out) {
  if (instant < kEarliestInstant || instant > kLatestInstant)
    return false;
  const std::time_t t = static_cast<std::time_t>(instant);
  return localtime_r(&t, out) != nullptr;
}

}  // namespace gantlet

char* Utils::GetCurrentDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr)
    return gantlet::MallocCopy("", 24);
  return gantlet::MallocCopy(FormatDateTime(local), 24);
}

std::string Utils::Convert1970GMTtoDate(int64_t seconds) {
  return ConvertFromBase(kBase1970, seconds);
}

std::string Utils::Convert2001GMTtoDate(int64_t seconds) {
  return ConvertFromBase(kBase2001, seconds);
}

std::string Utils::ConvertUtcToLocalDate(int64_t seconds) {
  std::tm local{};
  if (!gantlet::LocalTimeOf(seconds, &local))
    return {};
  return FormatDateTime(local);
}

char* Utils::ConvertSecondsToTime(uint32_t seconds) {
  const uint32_t hours = seconds / 3600;  // not wrapped at 24: up to 1193046
  const uint32_t minutes = seconds / 60 % 60;
  const uint32_t rest = seconds % 60;
  char text[32];
  std::snprintf(text, sizeof(text), "%.2u:%.2u:%.2u", hours, minutes, rest);
  return gantlet::MallocCopy(text, 16);
}

std::pair<std::string, std::string> Utils::MonthRange(int64_t seconds) {
  std::tm local{};
  if (!gantlet::LocalTimeOf(seconds, &local))
    return {};
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  char first[32];
  char last[32];
  std::snprintf(first, sizeof(first), "%.4d-%.2d-%.2d", year, month, 1);
  std::snprintf(last, sizeof(last), "%.4d-%.2d-%.2d", year, month, DaysInMonth(year, month));
  return {first, last};
}
