/*
 * Checks length, pitch, fades and empty tones on whole tones, which all_samples gathers chunk by
 * chunk until next_samples returns 0.
 */
#include "sound/square_wave.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace talkbell {
namespace {

std::vector<int16_t> all_samples(int32_t frequency, int32_t duration, int rate, int chunk = 480) {
  SquareWave wave = start_square_wave(frequency, duration, rate);
  std::vector<int16_t> samples;
  std::vector<int16_t> buffer(chunk);
  while (int count = next_samples(wave, buffer.data(), chunk))
    samples.insert(samples.end(), buffer.begin(), buffer.begin() + count);
  return samples;
}

TEST(SquareWave, LengthAndPeriodFollowTheTone) {
  // Chunks of 333 do not line up with the 120-sample half periods, so the position must carry over
  // between calls for the flips to fall right.
  std::vector<int16_t> samples = all_samples(200, 1000, 48000, 333);
  ASSERT_EQ(samples.size(), 48000u);
  // Away from the fades the wave holds full amplitude for 120 samples, then
  // flips: 240 samples a period is 200 Hz.
  int flips = 0;
  for (size_t i = 1000; i < 47000; ++i) {
    ASSERT_EQ(std::abs(samples[i]), square_wave_amplitude) << i;
    if ((samples[i] > 0) != (samples[i - 1] > 0)) {
      ++flips;
      EXPECT_EQ(i % 120, 0u) << i;
    }
  }
  // Flips fall at 1080, 1200 and so on to 46920: 383 of them, which 46000 / 120 rounds down to.
  EXPECT_EQ(flips, (47000 - 1000) / 120);
}

TEST(SquareWave, FadesInAndOutWithoutAJump) {
  std::vector<int16_t> samples = all_samples(200, 1000, 48000);
  EXPECT_EQ(samples.front(), 0);
  EXPECT_EQ(samples.back(), 0);
  int fade = 48000 * square_wave_fade_ms / 1000;
  for (int i = 1; i < fade; ++i) {
    EXPECT_LE(std::abs(samples[i - 1]), std::abs(samples[i]));
    // The cosine's steepest step over 240 samples is about 52, well under the 400 allowed here.
    EXPECT_LT(std::abs(samples[i]) - std::abs(samples[i - 1]), square_wave_amplitude / 20) << i;
  }
}

TEST(SquareWave, NothingForNoDuration) {
  EXPECT_TRUE(all_samples(200, 0, 48000).empty());
  EXPECT_TRUE(all_samples(200, -5, 48000).empty());
  EXPECT_EQ(all_samples(200, 1, 48000).size(), 48u);
}

}  // namespace
}  // namespace talkbell
