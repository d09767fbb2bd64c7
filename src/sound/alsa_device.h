// ALSA's "default" device, which PipeWire and PulseAudio serve on today's
// desktops, as the sound device of the bell player (bell_player.h). The
// library is loaded when the first bell opens the device, so that talkbell
// builds without sound headers, starts fast, and runs silently where there
// is no library or no device. Only the player's thread calls these.
#pragma once

#include <cstdint>

namespace talkbell::alsa {

// Opens the device for one bell, never to block: mono, 16-bit, at the
// player's rate and buffer. False where there is no library or device.
bool open_device();
// Takes up to `count` frames: the count taken, 0 when there is no room, or
// a negative error.
long write_device(const int16_t* samples, int count);
bool recover_device(long error);
// Waits up to `timeout_us` for room: 0 when there is room or the time has
// passed, or a negative error.
long wait_for_room(int64_t timeout_us);
// Frames written and not yet played; negative when the device cannot tell.
long device_delay();
// Drops whatever the device still holds.
void close_device();

}  // namespace talkbell::alsa
