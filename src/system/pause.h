// The pause: blocks for whole seconds.
#pragma once

#include <cstdint>

namespace talkbell {

// Blocks for `seconds` x 1000 milliseconds, reckoned in 32-bit arithmetic.
void sleep(const int32_t& seconds);

}  // namespace talkbell
