// The samples of a tone for a sound device: a square wave, as the PC
// speaker makes, which carries on small loudspeakers where a low sine is
// barely heard, faded in and out over a few milliseconds so that the tone
// starts and stops without a click.
#pragma once

#include <cstdint>

namespace talkbell {

constexpr int16_t square_wave_amplitude = 8000;  // about -12 dB of full scale
constexpr int square_wave_fade_ms = 5;

struct SquareWave {
  int64_t frequency;
  int64_t rate;
  int64_t length;    // samples in all
  int64_t position;  // the next sample
  int64_t fade;      // samples shaped at each end
};

SquareWave start_square_wave(int32_t frequency, int32_t duration_ms, int rate);

// Fills `out` with up to `capacity` further samples; returns how many, 0
// once the tone is complete.
int next_samples(SquareWave& wave, int16_t* out, int capacity);

}  // namespace talkbell
