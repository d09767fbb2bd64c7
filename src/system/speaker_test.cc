/*
 * Checks the direct-speaker path by replacing the I/O ports with a recorder and the platform with
 * a fake whose pauses are logged. Most tests go through `sound`, which clears both logs, plays one
 * tone and returns what was written, read and waited for. The last test drives `tone` itself to
 * see which of the two paths it takes.
 */
#include "system/speaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/fake_platform.h"
#include "system/tone.h"

namespace talkbell {
namespace {

// A port that records every access; port 0x61 reads back `control`.
struct PortLog {
  uint8_t control = 0;
  std::vector<std::string> accesses;
};
// Global because SpeakerPorts holds plain function pointers, so the recording lambdas cannot
// capture a log of their own.
PortLog port_log;

void note(const char* kind, uint16_t port, int value) {
  char line[32];
  std::snprintf(line, sizeof line, "%s %02X %02X", kind, port, value);
  port_log.accesses.push_back(line);
}

const SpeakerPorts recording_ports = {
    [](uint16_t port) {
      note("in", port, port_log.control);
      return port_log.control;
    },
    [](uint16_t port, uint8_t value) { note("out", port, value); },
};

struct Sounded {
  std::vector<std::string> accesses;
  std::vector<uint32_t> pauses;
};

Sounded sound(int32_t frequency, int32_t duration, uint8_t control = 0) {
  fake::reset_world();
  port_log = PortLog{control, {}};
  speaker_tone(recording_ports, frequency, duration);
  return {port_log.accesses, fake::world().pauses};
}

TEST(Speaker, ProgramsTheTimerAndOpensTheGateForTheDuration) {
  Sounded s = sound(200, 1000, 0x4C);
  // 1193180 / 200 = 5965 = 0x174D; the other bits of port 0x61 come back.
  EXPECT_EQ(s.accesses, (std::vector<std::string>{"out 43 B6", "out 42 4D", "out 42 17", "in 61 4C",
                                                  "out 61 4F", "out 61 4C"}));
  EXPECT_EQ(s.pauses, std::vector<uint32_t>{1000});
  // Both gate bits end up clear even when they were set before the tone: 0xFF comes back as 0xFC.
  EXPECT_EQ(sound(200, 1000, 0xFF).accesses.back(), "out 61 FC");
}

TEST(Speaker, ShortTonesSoundFor75Milliseconds) {
  for (int32_t duration : {74, 10, 0, -5}) EXPECT_EQ(sound(440, duration).pauses, std::vector<uint32_t>{75});
  EXPECT_EQ(sound(440, 75).pauses, std::vector<uint32_t>{75});
}

TEST(Speaker, FrequencyZeroIsASilentPause) {
  Sounded s = sound(0, 500);
  EXPECT_TRUE(s.accesses.empty());
  EXPECT_EQ(s.pauses, std::vector<uint32_t>{500});
  EXPECT_EQ(sound(0, 0).pauses, std::vector<uint32_t>{1});
}

TEST(Speaker, TonePathTestReadsTheVersionWord) {
  // The high bit decides first: 0x00000004 is false without its low half being looked at. With the
  // bit set, only a low half of 0x0200 gives false, whatever the bits between hold.
  struct Case {
    uint32_t version_word;
    bool direct;
  } cases[] = {
      {0x0A280105, false},  // the NT family
      {0x00000004, false}, {0xC0000A04, true}, {0x80000004, true}, {0x80000200, false}, {0xC3B60200, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(uses_direct_speaker(c.version_word), c.direct) << std::hex << c.version_word;
}

TEST(Tone, GoesToTheToneServiceUnlessTheSpeakerIsDirect) {
  fake::World& w = fake::reset_world();
  run_tone_path_test();
  tone(200, 10);
  ASSERT_EQ(w.tones.size(), 1u);
  EXPECT_EQ(w.tones[0].frequency, 200);
  EXPECT_EQ(w.tones[0].duration, 10);  // no shortest time on this path

  // The ports have to be in place before run_tone_path_test, which stores the pointer that `tone`
  // uses from then on.
  fake::reset_world().speaker = &recording_ports;
  port_log = PortLog{};
  run_tone_path_test();
  tone(200, 1000);
  EXPECT_TRUE(fake::world().tones.empty());
  EXPECT_EQ(port_log.accesses.size(), 6u);
  // The stored path outlives this test, so it is settled again without the recording ports.
  fake::reset_world();
  run_tone_path_test();
}

}  // namespace
}  // namespace talkbell
