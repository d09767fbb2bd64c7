// The tone: a beep of a given pitch and length, through the platform's tone
// service.
#pragma once

#include <cstdint>

namespace talkbell {

// Sounds `frequency` Hz for `duration` milliseconds and returns when the tone
// has ended. Reports no failure: a tone that cannot sound is a silent pause.
void tone(const int32_t& frequency, const int32_t& duration);

}  // namespace talkbell
