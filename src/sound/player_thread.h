// The bells of a POSIX process: its tones posted to a player thread, which
// plays each bell on ALSA's default device (bell_player.h, alsa_device.h).
//
// The caller is held for a tone's duration by its own clock, never by the
// device: a sound server can take seconds to start a stream, and the bells
// must keep the talk's time all the same.
#pragma once

#include <cstdint>

namespace talkbell {

// Sounds `frequency` Hz for `duration` milliseconds and returns when the
// duration has passed, whether or not the tone could be heard. The thread
// is started at the first tone; where it cannot be, every tone is silent.
void play_tone(int32_t frequency, int32_t duration);

// At the end of the process: waits until the bell that is playing has
// reached the speaker, at most as long as a bell may run late; at once when
// nothing plays or the device is gone.
void finish_tones();

}  // namespace talkbell
