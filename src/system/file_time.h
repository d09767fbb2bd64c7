// The system file time of an instant given in milliseconds since 1970, for
// platforms whose clock counts from 1970.
#pragma once

#include <cstdint>

#include "system/platform.h"

namespace talkbell {

inline platform::FileTime file_time_from_unix_milliseconds(int64_t milliseconds) {
  constexpr int64_t milliseconds_from_1601_to_1970 = 11644473600000;
  constexpr int64_t units_per_millisecond = 10000;  // of 100 ns
  auto units = static_cast<uint64_t>((milliseconds + milliseconds_from_1601_to_1970) * units_per_millisecond);
  return {static_cast<uint32_t>(units >> 32), static_cast<uint32_t>(units)};
}

}  // namespace talkbell
