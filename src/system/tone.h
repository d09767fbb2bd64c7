// The tone: a beep of a given pitch and length, through the platform's tone
// service or, where the platform leaves it to programs, the PC speaker.
#pragma once

#include <cstdint>

namespace talkbell {

// Settles for the life of the process how tones are made. Start-up runs it
// once, before the talk timer.
void run_tone_path_test();

// Tells the platform that bell 1, 2 or 3 rings with the tones that follow:
// every bell of a minute is named before the minute's first tone.
void begin_bell(int32_t bell);

// Sounds `frequency` Hz for `duration` milliseconds and returns when the tone
// has ended. Reports no failure: a tone that cannot sound is a silent pause.
void tone(const int32_t& frequency, const int32_t& duration);

}  // namespace talkbell
