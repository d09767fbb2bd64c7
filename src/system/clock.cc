#include "system/clock.h"

namespace talkbell {

namespace {
// The file time of 1970-01-01 00:00:00 UTC is 27111902 * 2^32 + 0xD53E8000;
// halved, its low half is 0x6A9F4000.
constexpr int32_t epoch_high = 27111902;
constexpr int32_t halved_epoch_low = 0x6A9F4000;
constexpr double two_pow_31 = 2147483648.0;
constexpr double seconds_per_200_ns = 2e-7;
}  // namespace

double clock_seconds_from_file_time(platform::FileTime time) {
  int32_t high = static_cast<int32_t>(time.high - static_cast<uint32_t>(epoch_high));
  int32_t low = static_cast<int32_t>(time.low >> 1) - halved_epoch_low;
  if (low < 0) {
    high -= 1;
    low &= 0x7FFFFFFF;
  }
  return (high * two_pow_31 + low) * seconds_per_200_ns;
}

double rtc() { return clock_seconds_from_file_time(platform::system_file_time()); }

int32_t whole_clock_seconds(double clock_seconds) {
  // The conversion to an integer truncates toward zero whatever the rounding
  // mode; the cast to 32 bits keeps the low half.
  auto whole = static_cast<int64_t>(clock_seconds);
  return static_cast<int32_t>(static_cast<uint32_t>(whole));
}

}  // namespace talkbell
