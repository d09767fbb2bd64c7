/*
 * Makes a tone piece by piece: start_square_wave fixes its length and fade in samples, and each
 * next_samples call carries on from the position the last one left in the wave.
 */
#include "sound/square_wave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talkbell {

SquareWave start_square_wave(int32_t frequency, int32_t duration_ms, int rate) {
  int64_t length = std::max<int64_t>(0, int64_t{duration_ms} * rate / 1000);
  // Half the length at most, so the two fades never overlap: 48 samples allow 24 at each end.
  int64_t fade = std::min<int64_t>(int64_t{square_wave_fade_ms} * rate / 1000, length / 2);
  return {frequency, rate, length, 0, fade};
}

int next_samples(SquareWave& wave, int16_t* out, int capacity) {
  int count = static_cast<int>(std::min<int64_t>(capacity, wave.length - wave.position));
  for (int i = 0; i < count; ++i, ++wave.position) {
    // The wave flips at every half period: 2 * frequency times a second.
    bool high = (wave.position * 2 * wave.frequency / wave.rate) % 2 == 0;
    double gain = 1.0;
    int64_t from_end = std::min(wave.position, wave.length - 1 - wave.position);
    // Never true for a fade of 0, so nothing is divided by zero.
    if (from_end < wave.fade)
      gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(from_end) /
                                  static_cast<double>(wave.fade));
    out[i] = static_cast<int16_t>(std::lround((high ? 1 : -1) * square_wave_amplitude * gain));
  }
  return count;
}

}  // namespace talkbell
