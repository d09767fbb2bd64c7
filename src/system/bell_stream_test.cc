#include "system/bell_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talkbell {
namespace {

// A sound device on a virtual clock that takes `first_write_us` to accept
// its first samples, as a sound server behind pre-rendered silence does,
// and every later write at once; tones are posted at their due times.
struct SlowDevice {
  int64_t now_us = 0;
  int64_t first_write_us = 2000000;
  std::vector<ToneRequest> posted;  // not yet due or not yet taken
  std::vector<int16_t> samples;
  int opens = 0;
  int closes = 0;
  int64_t closed_at_us = -1;
};

BellPorts ports_of(SlowDevice& device) {
  return {
      &device,
      [](void* c) { return ++static_cast<SlowDevice*>(c)->opens, true; },
      [](void* c, const int16_t* samples, int count) {
        auto& d = *static_cast<SlowDevice*>(c);
        if (d.samples.empty()) d.now_us += d.first_write_us;
        d.samples.insert(d.samples.end(), samples, samples + count);
        return true;
      },
      [](void* c) {
        auto& d = *static_cast<SlowDevice*>(c);
        ++d.closes;
        d.closed_at_us = d.now_us;
      },
      [](void* c) { return static_cast<SlowDevice*>(c)->now_us; },
      [](void* c, int64_t us) { static_cast<SlowDevice*>(c)->now_us += us; },
      [](void* c, ToneRequest* tone) {
        auto& d = *static_cast<SlowDevice*>(c);
        if (d.posted.empty() || d.posted.front().due_us > d.now_us) return false;
        *tone = d.posted.front();
        d.posted.erase(d.posted.begin());
        return true;
      },
  };
}

struct Heard {
  int64_t start;  // frames
  int64_t length;
  int frequency;
};

// The tones in the samples: runs of sound with no silence longer than 5 ms.
std::vector<Heard> tones_in(const std::vector<int16_t>& samples) {
  std::vector<Heard> heard;
  int64_t last_sound = -1;
  int flips = 0;
  for (int64_t i = 0; i < static_cast<int64_t>(samples.size()); ++i) {
    if (samples[i] == 0) continue;
    if (heard.empty() || i - last_sound > bell_sample_rate / 200) {
      heard.push_back({i, 0, 0});
      flips = 0;
    } else if ((samples[i] > 0) != (samples[last_sound] > 0)) {
      ++flips;
    }
    last_sound = i;
    heard.back().length = i - heard.back().start + 1;
    heard.back().frequency =
        static_cast<int>(std::lround(flips / 2.0 * bell_sample_rate / heard.back().length));
  }
  return heard;
}

TEST(BellStream, SlowDeviceStillPlaysEveryToneInOrderAndEvenlyThenCloses) {
  SlowDevice device;
  BellCounter counter{};
  // Three tones as a bell asks for them: each held 1 s, then a pause of 1 s.
  ToneRequest first = number_tone(counter, 0, 200, 1000);
  device.posted = {number_tone(counter, 2000000, 300, 1000), number_tone(counter, 4000000, 400, 1000)};
  ToneRequest later;
  EXPECT_FALSE(play_bell(ports_of(device), first, &later));

  std::vector<Heard> heard = tones_in(device.samples);
  ASSERT_EQ(heard.size(), 3u);
  const int frequencies[] = {200, 300, 400};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(heard[i].length, bell_sample_rate, bell_sample_rate / 100) << i;
    EXPECT_NEAR(heard[i].frequency, frequencies[i], 2) << i;
    EXPECT_NEAR(heard[i].start, heard[0].start + 2 * i * bell_sample_rate, 2) << i;
  }
  EXPECT_NEAR(heard[0].start, bell_sample_rate / 20, 2);  // after the lead-in
  EXPECT_TRUE(device.posted.empty());
  EXPECT_EQ(device.opens, 1);
  EXPECT_EQ(device.closes, 1);
  // Closed once the linger after the last tone has passed: within 2 s of
  // the end of the last tone that the caller held.
  int64_t stream_us = static_cast<int64_t>(device.samples.size()) * 1000000 / bell_sample_rate;
  EXPECT_NEAR(stream_us, 50000 + 5000000 + 1500000, 10000);
  EXPECT_LE(device.closed_at_us, 5000000 + 2000000);
}

TEST(BellStream, ToneOfALaterBellClosesTheStreamAndIsHandedOn) {
  SlowDevice device;
  BellCounter counter{};
  ToneRequest first = number_tone(counter, 0, 200, 1000);
  ToneRequest next_bell = number_tone(counter, 1000000 + bell_linger_us + 1, 200, 1000);
  EXPECT_NE(next_bell.bell, first.bell);
  device.first_write_us = 60000000;  // the device is stuck until the next bell is due
  device.posted = {next_bell};
  ToneRequest later{};
  EXPECT_TRUE(play_bell(ports_of(device), first, &later));
  EXPECT_EQ(later.bell, next_bell.bell);
  EXPECT_EQ(tones_in(device.samples).size(), 1u);  // the tone begun is finished
  EXPECT_EQ(device.closes, 1);
}

TEST(BellStream, AStreamThatCannotOpenPlaysNothing) {
  SlowDevice device;
  BellPorts ports = ports_of(device);
  ports.open = [](void*) { return false; };
  ToneRequest later;
  EXPECT_FALSE(play_bell(ports, {0, 200, 1000, 1}, &later));
  EXPECT_TRUE(device.samples.empty());
  EXPECT_EQ(device.closes, 0);
}

TEST(ToneQueue, KeepsOrderAndDropsTheUntakenTonesOfAnEarlierBell) {
  ToneQueue queue{};
  BellCounter counter{};
  post_tone(queue, number_tone(counter, 0, 200, 1000));
  post_tone(queue, number_tone(counter, 1000000, 201, 1000));  // back to back: same bell
  post_tone(queue, number_tone(counter, 3000000, 202, 1000));  // after a 1 s pause: same bell
  ToneRequest tone;
  ASSERT_TRUE(take_tone(queue, &tone));
  EXPECT_EQ(tone.frequency, 200);
  post_tone(queue, number_tone(counter, 60000000, 203, 1000));  // the next bell
  ASSERT_TRUE(take_tone(queue, &tone));
  EXPECT_EQ(tone.frequency, 203);
  EXPECT_EQ(tone.bell, 2u);
  EXPECT_FALSE(take_tone(queue, &tone));
}

}  // namespace
}  // namespace talkbell
