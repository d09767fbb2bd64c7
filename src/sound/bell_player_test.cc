#include "sound/bell_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace talkbell {
namespace {

constexpr int64_t second = 1000000;
constexpr long broken_pipe = -32;

int64_t frame_at(int64_t us) { return us * bell_sample_rate / second; }

// A sound card or server on a virtual clock: a buffer that plays at the
// sample rate once it has taken samples, and whatever the speaker gave out,
// one sample per frame of the clock. Its faults are set by time.
struct FakeDevice {
  int64_t accepts_from_us = 0;                   // a server that starts a stream late
  int64_t plays_from_us = 0;  // a server that takes the first fill, then plays only from then
  int64_t stall_from_us = -1, stall_to_us = -1;  // stopped: takes and plays nothing
  int64_t fail_from_us = -1, fail_to_us = -1;    // gone: writes fail, recoveries "succeed"
  int64_t open_fails_to_us = -1;
  int64_t open_blocks_to_us = -1;  // an open before then returns only then
  bool delay_stuck = false;  // reports its buffer full for ever
  bool delay_unknown = false;  // cannot say what it holds
  int64_t oversleep_us = 0;  // every pause of the player wakes this late
  int64_t ending_from_us = INT64_MAX;
  size_t capacity = static_cast<size_t>(frame_at(bell_device_buffer_us));
  std::vector<ToneRequest> posted;  // in due order; taken as they fall due

  int64_t now_us = 0;
  bool open = false;
  bool running = false;
  std::deque<int16_t> queued;
  std::vector<int16_t> speaker;
  int opens = 0, writes = 0, recovers = 0, underruns = 0;
  std::vector<int64_t> closed_at_us;

  static bool within(int64_t t, int64_t from, int64_t to) { return from <= t && t < to; }
  bool stalled(int64_t t) const { return within(t, stall_from_us, stall_to_us); }
  bool failing() const { return within(now_us, fail_from_us, fail_to_us); }
  bool accepting() const { return now_us >= accepts_from_us && !stalled(now_us); }

  void advance_to(int64_t to_us) {
    if (to_us > 1000 * second) throw std::runtime_error("the player does not end");
    for (int64_t frame = frame_at(now_us); frame < frame_at(to_us); ++frame) {
      int16_t sample = 0;
      int64_t t = frame * second / bell_sample_rate;
      if (open && running && !stalled(t) && t >= plays_from_us) {
        if (queued.empty()) {
          ++underruns;
          running = false;  // as a card does: it stops until written again
        } else {
          sample = queued.front();
          queued.pop_front();
        }
      }
      speaker.push_back(sample);
    }
    now_us = std::max(now_us, to_us);
  }

  long write(const int16_t* samples, int count) {
    if (++writes > 100000) throw std::runtime_error("the player keeps writing");
    if (failing()) return broken_pipe;
    if (!accepting()) return 0;
    int taken = static_cast<int>(std::min<size_t>(count, capacity - queued.size()));
    queued.insert(queued.end(), samples, samples + taken);
    if (taken > 0) running = true;
    return taken;
  }

  // Wakes when a period (a quarter of the buffer) has room, as a card does.
  long wait(int64_t timeout_us) {
    int64_t deadline = now_us + timeout_us;
    while (!failing() && !(accepting() && queued.size() <= capacity * 3 / 4) && now_us < deadline)
      advance_to(std::min(deadline, now_us + 1000));
    return failing() ? broken_pipe : 0;
  }
};

BellPorts ports_of(FakeDevice& device) {
  auto of = [](void* c) -> FakeDevice& { return *static_cast<FakeDevice*>(c); };
  static decltype(of) device_of = of;
  return {
      &device,
      [](void* c) {
        auto& d = device_of(c);
        d.advance_to(std::max(d.now_us, d.open_blocks_to_us));
        if (d.now_us < d.open_fails_to_us) return false;
        ++d.opens;
        d.open = true;
        return true;
      },
      [](void* c, const int16_t* samples, int count) { return device_of(c).write(samples, count); },
      [](void* c, long) { return ++device_of(c).recovers, true; },
      [](void* c, int64_t us) { return device_of(c).wait(us); },
      [](void* c) {
        auto& d = device_of(c);
        if (d.delay_unknown) return -1L;
        return static_cast<long>(d.delay_stuck ? d.capacity : d.queued.size());
      },
      [](void* c) {
        auto& d = device_of(c);
        d.open = d.running = false;
        d.queued.clear();
        d.closed_at_us.push_back(d.now_us);
      },
      [](void* c) { return device_of(c).now_us; },
      [](void* c, int64_t us) {
        auto& d = device_of(c);
        d.advance_to(d.now_us + us + d.oversleep_us);
      },
      [](void* c, ToneRequest* tone) {
        auto& d = device_of(c);
        if (d.posted.empty() || d.posted.front().due_us > d.now_us) return false;
        *tone = d.posted.front();
        d.posted.erase(d.posted.begin());
        return true;
      },
      [](void* c, ToneRequest* tone) {
        auto& d = device_of(c);
        if (d.posted.empty()) return false;
        d.advance_to(d.posted.front().due_us);
        *tone = d.posted.front();
        d.posted.erase(d.posted.begin());
        return true;
      },
      [](void* c) { return device_of(c).now_us >= device_of(c).ending_from_us; },
  };
}

// A bell as the talk timer rings it: each tone held 1 s, then a pause of 1 s.
void post_bell(FakeDevice& device, BellCounter& counter, int64_t start_us, int tones, int frequency = 200) {
  for (int i = 0; i < tones; ++i)
    device.posted.push_back(number_tone(counter, start_us + i * 2 * second, frequency + i, 1000));
}

struct Heard {
  int64_t start_us;
  int64_t length_us;
  int frequency;
};

// The tones the speaker gave out: runs of sound with no silence over 5 ms.
std::vector<Heard> tones_in(const std::vector<int16_t>& samples) {
  std::vector<Heard> heard;
  std::vector<int64_t> flips;
  int64_t last_sound = -1;
  for (int64_t i = 0; i < static_cast<int64_t>(samples.size()); ++i) {
    if (samples[i] == 0) continue;
    if (heard.empty() || i - last_sound > bell_sample_rate / 200) {
      heard.push_back({i, 0, 0});
      flips.push_back(0);
    } else if ((samples[i] > 0) != (samples[last_sound] > 0)) {
      ++flips.back();
    }
    last_sound = i;
    heard.back().length_us = i + 1 - heard.back().start_us;
  }
  for (size_t i = 0; i < heard.size(); ++i) {
    heard[i].frequency = static_cast<int>(std::lround(flips[i] / 2.0 * bell_sample_rate / heard[i].length_us));
    heard[i].start_us = heard[i].start_us * second / bell_sample_rate;
    heard[i].length_us = heard[i].length_us * second / bell_sample_rate;
  }
  return heard;
}

// Where a stream places a tone that starts on time.
constexpr int64_t on_time_us = bell_lead_in_us + bell_queue_us;

TEST(BellPlayer, ALateStartingServerStillPlaysEveryToneInOrderAndEvenlyThenCloses) {
  FakeDevice device;
  device.accepts_from_us = 2 * second;
  BellCounter counter{};
  post_bell(device, counter, 0, 3, 200);
  run_bell_player(ports_of(device));

  std::vector<Heard> heard = tones_in(device.speaker);
  ASSERT_EQ(heard.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(heard[i].length_us, second, 10000) << i;
    EXPECT_NEAR(heard[i].frequency, 200 + i, 2) << i;
    EXPECT_NEAR(heard[i].start_us, heard[0].start_us + 2 * i * second, 100) << i;
  }
  EXPECT_NEAR(heard[0].start_us, 2 * second + on_time_us, 1000);
  EXPECT_EQ(device.opens, 1);
  // Closed once the last tone has played and the linger has passed.
  ASSERT_EQ(device.closed_at_us.size(), 1u);
  EXPECT_GE(device.closed_at_us[0], heard[2].start_us + heard[2].length_us);
  EXPECT_LE(device.closed_at_us[0], 5 * second + bell_linger_us + bell_drain_limit_us);
}

// Two bells a minute apart, the first in trouble: the first is heard at its
// time or not at all, the second whole on a fresh stream, and no fault
// costs more than a bounded number of calls or the time of its limit.
struct Fault {
  const char* name;
  void (*cause)(FakeDevice&);
  int first_bell_heard;          // tones of the first bell that reach the speaker
  int64_t first_stream_ends_us;  // by then the first bell's stream is closed
};

const Fault faults[] = {
    {"none", [](FakeDevice&) {}, 3, 5 * second + bell_linger_us + 100000},
    {"writes fail while recovery reports success",
     [](FakeDevice& d) { d.fail_from_us = second / 2, d.fail_to_us = 30 * second; }, 1, second},
    {"a stall of 5 s in the middle of a bell",
     [](FakeDevice& d) { d.stall_from_us = 3 * second, d.stall_to_us = 8 * second; }, 2,
     3 * second + bell_late_limit_us + 300000},
    {"a buffer that never drains",
     [](FakeDevice& d) { d.delay_stuck = true; }, 3, bell_heard_by_us(5 * second) + 100000},
    {"an open that fails, then works", [](FakeDevice& d) { d.open_fails_to_us = 30 * second; }, 0, 0},
    {"an open that answers 4 s late",
     [](FakeDevice& d) { d.open_blocks_to_us = 4 * second; }, 0, 0},
};

TEST(BellPlayer, FaultsCostBoundedCallsAndTimeAndTheNextBellPlaysWhole) {
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    FakeDevice device;
    fault.cause(device);
    BellCounter counter{};
    post_bell(device, counter, 0, 3, 200);
    post_bell(device, counter, 60 * second, 3, 300);
    run_bell_player(ports_of(device));

    std::vector<Heard> heard = tones_in(device.speaker);
    int first_bell = 0, second_bell = 0;
    for (const Heard& tone : heard) {
      // Every sound is a tone in its place: none is played late.
      int64_t offset = (tone.start_us - on_time_us) % (2 * second);
      EXPECT_LT(std::min(offset, 2 * second - offset), 1000) << tone.start_us;
      if (tone.start_us < 60 * second) {
        ++first_bell;
      } else {
        ++second_bell;
        EXPECT_NEAR(tone.length_us, second, 10000);
        EXPECT_NEAR(tone.frequency, 300 + (tone.start_us - 60 * second) / (2 * second), 2);
      }
    }
    EXPECT_EQ(first_bell, fault.first_bell_heard);
    EXPECT_EQ(second_bell, 3);
    EXPECT_EQ(static_cast<int>(device.closed_at_us.size()), device.opens);
    if (fault.first_stream_ends_us > 0) {
      EXPECT_LE(device.closed_at_us.front(), fault.first_stream_ends_us);
    }
    EXPECT_LE(device.recovers, 3);
    EXPECT_LT(device.writes, 4000);  // a healthy bell takes about 700
  }
}

// A device that holds up a bell for a while: a server that takes the
// stream's first fill and starts to play it only later, as one whose sink
// runs at a large latency does, or a stall at the bell's start or in its
// middle. A bell held up less than the late limit is heard whole, its tones
// evenly spaced, late by the hold; one held longer is given up at the limit,
// and nothing of it is heard after the hold.
struct Hold {
  const char* name;
  int64_t hold_us;
  void (*cause)(FakeDevice&, int64_t hold_us);
  int64_t tones_start_us;   // the first tone's start when the bell is whole, without the hold
  int64_t first_late_us;    // where the hold begins: tones before it are on time
};

void fill_held(FakeDevice& d, int64_t hold_us) { d.plays_from_us = hold_us; }
void stalled_at_start(FakeDevice& d, int64_t hold_us) { d.stall_from_us = -second, d.stall_to_us = hold_us; }
void stalled_in_middle(FakeDevice& d, int64_t hold_us) {
  d.stall_from_us = 2 * second + second / 2, d.stall_to_us = d.stall_from_us + hold_us;
}

TEST(BellPlayer, AHoldShorterThanTheLateLimitGivesTheWholeBellEvenlyALongerOneNothingAfterIt) {
  std::vector<Hold> holds;
  for (int64_t hold_us : {300000, 600000, 1000000, 1800000, 2300000, 4000000}) {
    holds.push_back({"first fill held", hold_us, fill_held, 0, 0});
    holds.push_back({"stalled at the start", hold_us, stalled_at_start, 0, 0});
    holds.push_back({"stalled in the middle", hold_us, stalled_in_middle, 0, 2 * second + second / 2});
  }
  for (const Hold& hold : holds) {
    SCOPED_TRACE(std::string(hold.name) + " for " + std::to_string(hold.hold_us) + " us");
    FakeDevice device;
    hold.cause(device, hold.hold_us);
    BellCounter counter{};
    post_bell(device, counter, 0, 3);
    run_bell_player(ports_of(device));
    std::vector<Heard> heard = tones_in(device.speaker);
    int64_t sounding_us = 0;
    for (const Heard& tone : heard) sounding_us += tone.length_us;
    bool whole = hold.hold_us < bell_late_limit_us;
    if (whole) {
      // Every tone whole (a stall inside one leaves a gap in it), and each
      // later than its place by no more than the hold.
      EXPECT_NEAR(sounding_us, 3 * second, 15000);
      EXPECT_GE(heard.size(), 3u);
      if (heard.empty()) continue;
      EXPECT_NEAR(heard.back().start_us, on_time_us + 4 * second + hold.hold_us, 15000);
      int64_t first_start = hold.first_late_us > 0 ? on_time_us : on_time_us + hold.hold_us;
      EXPECT_NEAR(heard.front().start_us, first_start, 15000);
    } else {
      // Nothing is heard once the hold is over, and the stream is closed
      // by the late limit.
      for (const Heard& tone : heard)
        EXPECT_LE(tone.start_us + tone.length_us, hold.first_late_us + 250000) << tone.start_us;
      EXPECT_EQ(device.closed_at_us.size(), 1u);
      EXPECT_LE(device.closed_at_us.at(0), hold.first_late_us + bell_late_limit_us + 300000);
    }
    EXPECT_EQ(device.opens, 1);
    EXPECT_LT(device.writes, 4000);
  }
}

// The late limit is one bound from each tone's due time, whatever holds the
// bell up: a tone that would sound later than that after its time is not
// played, and its bell is given up. A held first fill and a stall hold up
// the tones behind them by the hold, on top of the lead-in and the queue
// that place every tone behind its time.
struct LateKind {
  const char* name;
  void (*cause)(FakeDevice&, int64_t hold_us);
  int64_t hold_from_us;  // tones that start before it are on time
};

const LateKind late_kinds[] = {
    {"first fill held", fill_held, 0},
    {"stalled at the start", stalled_at_start, 0},
    {"stalled in the middle", stalled_in_middle, 2 * second + second / 2},
};

TEST(BellPlayer, ABellSoundsWithinTheLateLimitOfItsDueTimeOrNotAtAll) {
  constexpr int64_t last_tone_due_us = 4 * second;
  for (const LateKind& kind : late_kinds) {
    for (int64_t late_us : {bell_late_limit_us - 100000, bell_late_limit_us + 100000}) {
      SCOPED_TRACE(std::string(kind.name) + ", tones held to " + std::to_string(late_us) +
                   " us after their time");
      FakeDevice device;
      kind.cause(device, late_us - on_time_us);  // the tones behind the hold sound `late_us` after their time
      BellCounter counter{};
      post_bell(device, counter, 0, 3);
      run_bell_player(ports_of(device));
      std::vector<Heard> heard = tones_in(device.speaker);
      if (late_us <= bell_late_limit_us) {
        int64_t sounding_us = 0;
        for (const Heard& tone : heard) sounding_us += tone.length_us;
        EXPECT_NEAR(sounding_us, 3 * second, 15000);
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(heard.back().start_us - last_tone_due_us, late_us, 15000);
        if (kind.hold_from_us == 0) {
          EXPECT_NEAR(heard.front().start_us, late_us, 15000);
        }
      } else {
        for (const Heard& tone : heard)
          EXPECT_LE(tone.start_us + tone.length_us, kind.hold_from_us + 1000)
              << "a tone heard from " << tone.start_us << " us for " << tone.length_us << " us";
        ASSERT_EQ(device.closed_at_us.size(), 1u);
        EXPECT_LE(device.closed_at_us[0], kind.hold_from_us + bell_late_limit_us);
      }
    }
  }
}

// A player that wakes late on every pause, on a card whose buffer holds
// only what the stream asks for, still keeps the device fed.
TEST(BellPlayer, APlayerThatWakesLateDoesNotRunACardDry) {
  for (int64_t oversleep_us : {0, 50000, 100000}) {
    SCOPED_TRACE(oversleep_us);
    FakeDevice device;
    device.oversleep_us = oversleep_us;
    BellCounter counter{};
    post_bell(device, counter, 0, 3);
    run_bell_player(ports_of(device));
    std::vector<Heard> heard = tones_in(device.speaker);
    EXPECT_EQ(device.underruns, 0);
    ASSERT_EQ(heard.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(heard[i].start_us, on_time_us + 2 * i * second, 100) << i;
      EXPECT_NEAR(heard[i].length_us, second, 1000) << i;
    }
  }
}

// At the end of the process the stream closes as soon as its last tone has
// played, without the linger. A device that cannot say what it still holds
// may hold its whole buffer, and is waited for as long.
struct Ending {
  const char* name;
  bool delay_unknown;
  int64_t closes_within_us;  // of the last tone's end
};

const Ending endings[] = {
    {"a device that says its delay", false, 20000},
    {"a device that cannot say its delay", true, bell_device_buffer_us},
};

TEST(BellPlayer, AnEndingProcessClosesOnceTheLastToneHasPlayed) {
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    FakeDevice device;
    device.delay_unknown = ending.delay_unknown;
    device.ending_from_us = 5 * second;  // as the caller's last tone ends
    BellCounter counter{};
    post_bell(device, counter, 0, 3);
    run_bell_player(ports_of(device));
    std::vector<Heard> heard = tones_in(device.speaker);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_NEAR(heard[2].length_us, second, 1000);
    ASSERT_EQ(device.closed_at_us.size(), 1u);
    EXPECT_GE(device.closed_at_us[0], heard[2].start_us + heard[2].length_us);
    EXPECT_LE(device.closed_at_us[0], heard[2].start_us + heard[2].length_us + ending.closes_within_us);
  }
}

}  // namespace
}  // namespace talkbell
