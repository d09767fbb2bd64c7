/*
 * Makes a tone by loading a divisor into timer channel 2, opening the speaker gate, holding the
 * calling thread for the duration and closing the gate again. Port traffic goes through the
 * caller's SpeakerPorts and the wait through the platform; nothing is kept between calls.
 */
#include "system/speaker.h"

#include "system/platform.h"

namespace talkbell {

namespace {
constexpr int32_t timer_input_hz = 1193180;
constexpr uint16_t timer_command_port = 0x43;
constexpr uint16_t channel_2_count_port = 0x42;
constexpr uint16_t speaker_control_port = 0x61;
// Channel 2, low byte then high byte, mode 3 (square wave), binary count.
constexpr uint8_t channel_2_square_wave = 0xB6;
// Bit 0 gates channel 2, bit 1 enables the speaker data.
constexpr uint8_t speaker_gate = 0x03;
constexpr int32_t shortest_sounding_ms = 75;

constexpr uint32_t outside_nt_family = 0x80000000;
constexpr uint32_t version_mask = 0xFFFF;
constexpr uint32_t version_with_tone_service = 0x0200;
}  // namespace

void speaker_tone(const SpeakerPorts& ports, int32_t frequency, int32_t duration) {
  // Has to return before the division by the frequency below.
  if (frequency == 0) {
    platform::pause_milliseconds(duration == 0 ? 1 : static_cast<uint32_t>(duration));
    return;
  }
  // Lifts negative durations too, which the unsigned cast below would turn into a very long pause.
  if (duration < shortest_sounding_ms) duration = shortest_sounding_ms;
  ports.write(timer_command_port, channel_2_square_wave);
  // 440 Hz gives 2711 = 0x0A97, sent as 0x97 and then 0x0A. Below 19 Hz the quotient no longer
  // fits in the two bytes.
  int32_t divisor = timer_input_hz / frequency;
  ports.write(channel_2_count_port, static_cast<uint8_t>(divisor & 0xFF));
  ports.write(channel_2_count_port, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  uint8_t control = ports.read(speaker_control_port);
  ports.write(speaker_control_port, static_cast<uint8_t>(control | speaker_gate));
  platform::pause_milliseconds(static_cast<uint32_t>(duration));
  ports.write(speaker_control_port, static_cast<uint8_t>(control & ~speaker_gate));
}

bool uses_direct_speaker(uint32_t version_word) {
  if ((version_word & outside_nt_family) == 0) return false;
  return (version_word & version_mask) != version_with_tone_service;
}

}  // namespace talkbell
