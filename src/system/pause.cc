/*
 * Turns seconds into a millisecond pause; the unsigned product wraps modulo 2^32 instead of
 * overflowing.
 */
#include "system/pause.h"

#include "system/platform.h"

namespace talkbell {

namespace {
constexpr uint32_t milliseconds_per_second = 1000;
}

void sleep(const int32_t& seconds) {
  platform::pause_milliseconds(static_cast<uint32_t>(seconds) * milliseconds_per_second);
}

}  // namespace talkbell
