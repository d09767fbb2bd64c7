/*
 * Checks the path from a file time to clock seconds in a double and on to a signed 32-bit whole
 * second. Each conversion case starts as milliseconds since 1970, so no test reads the real clock.
 * The cases gather where the arithmetic is delicate: around zero, at second boundaries and at 2^31
 * seconds, where the result turns negative.
 */
#include "system/clock.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <random>

#include "system/file_time.h"

namespace talkbell {
namespace {

int32_t whole_seconds_at(int64_t unix_milliseconds) {
  return whole_clock_seconds(
      clock_seconds_from_file_time(file_time_from_unix_milliseconds(unix_milliseconds)));
}

TEST(Clock, ClockSecondsCountFromTheEpochInMilliseconds) {
  EXPECT_EQ(clock_seconds_from_file_time(file_time_from_unix_milliseconds(0)), 0.0);
  EXPECT_DOUBLE_EQ(clock_seconds_from_file_time(file_time_from_unix_milliseconds(1500)), 1.5);
  EXPECT_DOUBLE_EQ(clock_seconds_from_file_time(file_time_from_unix_milliseconds(-500)), -0.5);
}

TEST(Clock, WholeSecondsTruncateTowardZero) {
  struct Case {
    int64_t milliseconds;
    int32_t whole;
  } cases[] = {
      {1000000000000, 1000000000},
      {1000000000999, 1000000000},
      {-500, 0},
      {-1500, -1},
      {2147483647000, 2147483647},
      // 2038-01-19 03:14:08 UTC: the low 32 bits wrap to negative.
      {2147483648000, INT32_MIN},
      {2147483649999, INT32_MIN + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_seconds_at(c.milliseconds), c.whole) << c.milliseconds;
}

TEST(Clock, EverySecondBoundaryGivesThatSecond) {
  std::mt19937_64 random(2026);
  // The range runs past 2^31 - 1, so nearly half of the draws expect a wrapped, negative value.
  std::uniform_int_distribution<int64_t> second(0, 4102444800);  // 1970 to 2100
  for (int i = 0; i < 100000; ++i) {
    int64_t s = second(random);
    ASSERT_EQ(whole_seconds_at(s * 1000), static_cast<int32_t>(s)) << s;
    // A millisecond early is where rounding in the double would show: a value rounded up to s
    // would truncate to s.
    ASSERT_EQ(whole_seconds_at(s * 1000 - 1), static_cast<int32_t>(s - 1)) << s;
    ASSERT_EQ(whole_seconds_at(s * 1000 + 999), static_cast<int32_t>(s)) << s;
  }
}

TEST(Clock, TruncationIgnoresTheRoundingMode) {
  // Volatile keeps the compiler from converting the constants at build time, before the rounding
  // mode is set.
  volatile double up = 1.9;
  volatile double down = -1.9;
  for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    EXPECT_EQ(whole_clock_seconds(up), 1);
    EXPECT_EQ(whole_clock_seconds(down), -1);
  }
  std::fesetround(FE_TONEAREST);
}

TEST(Clock, DifferencesAcrossThe2038WrapStillCount) {
  int32_t before = whole_seconds_at(2147483600000);
  int32_t after = whole_seconds_at(2147483700000);
  EXPECT_LT(after, 0);
  // Subtracting as unsigned wraps where signed subtraction would overflow: -2147483596 less
  // 2147483600 is 100 modulo 2^32.
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(before)), 100);
}

}  // namespace
}  // namespace talkbell
