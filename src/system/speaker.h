// The direct-speaker path: a tone made by programming the PC's interval
// timer (channel 2) and opening the speaker gate, on platforms that leave
// the speaker to programs.
#pragma once

#include <cstdint>

namespace talkbell {

// Byte-wide access to the I/O ports of the interval timer and the speaker.
struct SpeakerPorts {
  uint8_t (*read)(uint16_t port);
  void (*write)(uint16_t port, uint8_t value);
};

// Sounds `frequency` Hz (19 to 1193180) for `duration` milliseconds, at least
// 75; frequency 0 is a silent pause of the duration, without port access.
void speaker_tone(const SpeakerPorts& ports, int32_t frequency, int32_t duration);

// The tone-path test: whether the platform version word names a Win32
// platform outside the NT family other than version 0x0200, which has no
// tone service and leaves the speaker to programs.
bool uses_direct_speaker(uint32_t version_word);

}  // namespace talkbell
