// The wall clock: clock seconds since 1970-01-01 00:00:00 UTC, and the whole
// clock seconds that the talk timer counts in.
#pragma once

#include <cstdint>

#include "system/platform.h"

namespace talkbell {

// Clock seconds from a system file time, by halving the 100-nanosecond count
// and subtracting the halved 1970 epoch in two signed 32-bit halves.
double clock_seconds_from_file_time(platform::FileTime time);

// Reads the clock: seconds since 1970 UTC, advancing in milliseconds.
double rtc();

// Clock seconds truncated toward zero, of which the low 32 bits serve as a
// signed value; differences of two readings are taken modulo 2^32.
int32_t whole_clock_seconds(double clock_seconds);

}  // namespace talkbell
