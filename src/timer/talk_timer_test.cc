/*
 * Runs the whole program against a fake platform with scripted input, and checks the bytes it
 * writes, its exit status, its pauses and its tones. Time is the fake's clock, so talks of many
 * minutes or the full tick limit need no real waiting. `run` covers most cases: it resets the
 * world, sets input and clock, runs the process to its end and returns a snapshot. Scripts are
 * finite, so a run that does not reach the tick limit ends with status 1 when a read finds no more
 * input.
 */
#include "timer/talk_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "system/fake_platform.h"

namespace talkbell {
namespace {

constexpr int64_t start_ms = 1700000000000;  // on a whole second
const std::string notices =
    "talkbell 1.0 - a console bell timer for chairing talks\r\n(c) 2026 talkbell authors";

struct Process {
  int status;
  fake::World world;
};

// The world is returned by copy, so a result stays valid after a later run resets the shared one.
// `after_pause` lets a test move the clock in the middle of a talk.
Process run(std::initializer_list<std::string> input, bool console, int64_t clock_ms = start_ms,
            std::function<void(fake::World&)> after_pause = nullptr) {
  fake::World& w = fake::reset_world();
  if (console) fake::use_console(w);
  w.input_chunks.assign(input.begin(), input.end());
  w.clock_ms = clock_ms;
  w.after_pause = std::move(after_pause);
  int status = fake::run_process();
  return {status, w};
}

// The ticks of one minute of talk, from `first` to `last` seconds.
std::string ticks(int minutes, int first, int last) {
  std::string bytes;
  char tick[16];
  for (int s = first; s <= last; ++s) {
    // Four letters, five columns of minutes, a colon and two columns of seconds make the 12 bytes
    // that follow each "\r".
    std::snprintf(tick, sizeof tick, "\rTIME%5d:%2d", minutes, s);
    bytes += tick;
  }
  return bytes;
}

// The talk for a third bell time of 1: 61 ticks, the last at 1:00, where the bell ends the talk.
std::string one_minute_talk() { return ticks(0, 0, 59) + ticks(1, 0, 0); }

TEST(TalkTimer, WholeDialogueOnAConsole) {
  // The two chunks answer the bell times and the first Enter prompt; the second Enter prompt meets
  // the end of input, hence status 1 and the error report.
  Process r = run({"0,0,1\r\n", "\r\n"}, true);
  EXPECT_EQ(r.status, 1);
  // Unlike the redirected run below, a console read adds "\r\n" after each Enter prompt: once
  // before the first tick and once at the very end.
  EXPECT_EQ(r.world.output(), notices +
                                  "\r\n\r\nSet time, 1, 2 and 3 in min.\r\nEx. 10,12,15\r\n"
                                  "Enter to start\r\nPress ctrl+C to abort\r\n" +
                                  one_minute_talk() +
                                  "\r\nEnter to start\r\nPress ctrl+C to abort\r\n"
                                  "\r\n");
  EXPECT_EQ(r.world.error(), "\r\nrun-time error F6501: READ(CON)\r\n- end of input\r\n");
}

// Reads through a record state of their own write nothing: so it is when
// either stream, or both, is not a console.
TEST(TalkTimer, WholeDialogueRedirected) {
  const std::string expected = notices +
                               "\r\n\r\nSet time, 1, 2 and 3 in min.\r\nEx. 10,12,15"
                               "\r\nEnter to start\r\nPress ctrl+C to abort" +
                               one_minute_talk() + "\r\nEnter to start\r\nPress ctrl+C to abort\r\n";
  // The first case delivers both lines in one chunk, the others one line a chunk; the output has
  // to be the same.
  struct Streams {
    bool input_is_console, output_is_console;
    std::deque<std::string> input;
  } cases[] = {
      {false, false, {"0,0,1\n\n"}},
      {false, false, {"0,0,1\r\n", "\r\n"}},
      {false, true, {"0,0,1\r\n", "\r\n"}},
      {true, false, {"0,0,1\r\n", "\r\n"}},
  };
  for (const Streams& c : cases) {
    fake::World& w = fake::reset_world();
    w.character_device[0] = c.input_is_console;
    w.character_device[1] = c.output_is_console;
    w.input_chunks = c.input;
    w.clock_ms = start_ms;
    EXPECT_EQ(fake::run_process(), 1);
    EXPECT_EQ(w.output(), expected) << c.input_is_console << c.output_is_console;
  }
}

TEST(TalkTimer, BellsRingOneTwoAndThreeTones) {
  Process r = run({"1,2,3\n\n"}, false);
  const auto& tones = r.world.tones;
  ASSERT_EQ(tones.size(), 6u);
  for (const fake::Tone& t : tones) {
    EXPECT_EQ(t.frequency, 200);
    EXPECT_EQ(t.duration, 1000);
  }
  auto at = [&](int i) { return tones[i].started_ms - start_ms; };
  EXPECT_EQ(at(0), 60000);
  // Two tones with a one-second pause between, then three.
  EXPECT_EQ(at(2) - at(1), 2000);
  EXPECT_EQ(at(4) - at(3), 2000);
  EXPECT_EQ(at(5) - at(4), 2000);
  // A bell holds up the tick loop: the seconds jump after it.
  std::string out = r.world.output();
  // Bell 1 takes a one-second tone and the tick's own pause adds another, so 1:00 is followed by
  // 1:02. Bell 2 takes tone, pause, tone and then the tick's pause: 2:00 is followed by 2:04.
  EXPECT_NE(out.find("\rTIME    1: 0\rTIME    1: 2"), std::string::npos);
  EXPECT_NE(out.find("\rTIME    2: 0\rTIME    2: 4"), std::string::npos);
  // Three tones end the talk: no pause follows before the prompt.
  EXPECT_NE(out.find("\rTIME    3: 0\r\nEnter to start"), std::string::npos);
}

// Every bell of a minute is named to the platform just before the minute's
// first tone.
TEST(TalkTimer, EachBellIsNamedAsItBegins) {
  // With a steady clock a bell time of 0 is not named, because bells are looked at only once the
  // minutes exceed the previous value, which starts at 0. "2*1,2" puts bells 1 and 2 in the same
  // minute, so both are named at the instant bell 1's tone starts.
  struct Case {
    const char* bell_times;
    std::vector<std::pair<int32_t, int64_t>> bells;  // bell, and its first tone's minute
  } cases[] = {
      {"1,2,3\n\n", {{1, 1}, {2, 2}, {3, 3}}},
      {"0,0,1\n\n", {{3, 1}}},
      {"2*1,2\n\n", {{1, 1}, {2, 1}, {3, 2}}},
  };
  for (const Case& c : cases) {
    Process r = run({c.bell_times}, false);
    std::vector<std::pair<int32_t, int64_t>> named;
    for (const fake::Bell& b : r.world.bells) {
      named.push_back({b.bell, (b.at_ms - start_ms) / 60000});
      auto first_tone = std::find_if(r.world.tones.begin(), r.world.tones.end(),
                                     [&](const fake::Tone& t) { return t.started_ms >= b.at_ms; });
      ASSERT_NE(first_tone, r.world.tones.end());
      EXPECT_EQ(first_tone->started_ms, b.at_ms) << c.bell_times;
    }
    EXPECT_EQ(named, c.bells) << c.bell_times;
  }
}

// The bell times reach the platform once, as the program holds them when
// the opening read has taken its last: never as they were typed.
TEST(TalkTimer, TheBellTimesReadAreToldOnceTheReadHasCompleted) {
  // Values the input skips stay 0 because the bell times start zeroed. The count of reads also
  // shows that the times are told before the read for the Enter prompt.
  struct Case {
    std::initializer_list<std::string> input;  // a chunk a read
    std::array<int32_t, 3> minutes;
    int reads;  // the reads the bell times took
  } cases[] = {
      {{"10,12,15\n", "\n"}, {10, 12, 15}, 1},
      {{"2*1,2\n", "\n"}, {1, 1, 2}, 1},
      {{"1,2\n", "3\n", "\n"}, {1, 2, 3}, 2},  // the read waits for its third value
      {{"1,2/\n", "\n"}, {1, 2, 0}, 1},        // left unassigned: 0
      {{",,5\n", "\n"}, {0, 0, 5}, 1},
      {{"16#A,0,1\n", "\n"}, {10, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    Process r = run(c.input, false);
    ASSERT_EQ(r.world.bell_times_read.size(), 1u) << *c.input.begin();
    EXPECT_EQ(r.world.bell_times_read[0].minutes, c.minutes) << *c.input.begin();
    EXPECT_EQ(r.world.bell_times_read[0].reads_before, c.reads) << *c.input.begin();
  }
}

// Told once for the process, however many talks follow, and not at all when
// the read fails.
TEST(TalkTimer, TheBellTimesAreToldOnceOrNotAtAll) {
  // One line for the bell times and an empty line to start each of the two talks.
  Process talks = run({"0,0,1\n\n\n"}, false);
  EXPECT_EQ(talks.world.tones.size(), 6u);  // two talks
  EXPECT_EQ(talks.world.bell_times_read.size(), 1u);
  // "x" is no number, and "1,2" runs out of input while the third value is still awaited.
  for (const char* input : {"x\n", "1,2\n", ""}) {
    Process failed = run({input}, false);
    EXPECT_EQ(failed.status, 1) << input;
    EXPECT_TRUE(failed.world.bell_times_read.empty()) << input;
  }
}

TEST(TalkTimer, EqualBellTimesAddUpWithinTheMinute) {
  Process r = run({"3*1\n\n"}, false);
  ASSERT_EQ(r.world.tones.size(), 6u);
  int64_t first = r.world.tones[0].started_ms;
  // Bells follow each other with no pause; pauses fall only inside a bell. Bell 1 sounds at 0,
  // bell 2 at 1000 and 3000, bell 3 at 4000, 6000 and 8000.
  int64_t expected[] = {0, 1000, 3000, 4000, 6000, 8000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.world.tones[i].started_ms - first, expected[i]);
}

// The third bell alone ends a talk, so the bells set for minutes 5 and 9 are not reached.
TEST(TalkTimer, SmallestThirdBellTimeEndsTheTalk) {
  Process r = run({"5,9,1\n\n"}, false);
  EXPECT_EQ(r.world.tones.size(), 3u);
}

TEST(TalkTimer, TickLimitStopsTheProcess) {
  // A third bell time of 0 or -1 is not matched while the minutes only grow from 0, so the loop
  // uses up its ticks and the process stops with status 0.
  for (const char* bells : {"0,0,0\n\n", "1,2,-1\n\n"}) {
    Process r = run({bells}, false);
    EXPECT_EQ(r.status, 0);
    const std::string out = r.world.output();
    const std::string end = "\r\nStop - Program terminated.\r\n\r\n";
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << bells;
    EXPECT_TRUE(r.world.error().empty());
  }
}

TEST(TalkTimer, EveryTickCostsTwoWritesAndOnePause) {
  Process r = run({"0,0,0\n\n"}, false);
  const auto& writes = r.world.writes;
  int tick_writes = 0;
  // Stops one short of the end because each "\r" is checked together with the write after it.
  for (size_t i = 0; i + 1 < writes.size(); ++i) {
    if (writes[i].bytes != "\r") continue;
    EXPECT_EQ(writes[i + 1].bytes.size(), 12u);
    tick_writes += 2;
  }
  EXPECT_EQ(tick_writes, 2 * 30000);
  ASSERT_EQ(r.world.pauses.size(), 30000u);
  for (uint32_t pause : r.world.pauses) ASSERT_EQ(pause, 1000u);
  EXPECT_TRUE(r.world.tones.empty());
}

TEST(TalkTimer, ClockSetBackLetsABellRingAgain) {
  int pauses = 0;
  Process r = run({"1,100,2\n\n"}, false, start_ms, [&](fake::World& w) {
    // The bell at 1:00 adds a second, so the 70th pause ends at 71 s and the clock then shows 71 -
    // 90 = -19. Division truncates toward zero, which makes that minute 0; the previous minute
    // falls back to 0 with it, and reaching minute 1 rings bell 1 again.
    if (++pauses == 70) w.clock_ms -= 90000;
  });
  std::string out = r.world.output();
  EXPECT_NE(out.find("\rTIME    0:**"), std::string::npos);  // -19 seconds
  EXPECT_NE(out.find("\rTIME    0:-9"), std::string::npos);
  EXPECT_EQ(r.world.tones.size(), 1u + 1u + 3u);
}

TEST(TalkTimer, ClockJumpedForwardSkipsTheMinutesBetween) {
  int pauses = 0;
  auto jump = [&](fake::World& w) {
    // After 30 pauses the talk stands at 30 s, and the jump makes it 150 s, minute 2. Minute 1 is
    // never seen, so a bell set for it does not ring; if that is the third bell, the talk runs on
    // to the tick limit.
    if (++pauses == 30) w.clock_ms += 120000;
  };
  Process skipped_first = run({"1,2,3\n\n"}, false, start_ms, jump);
  EXPECT_EQ(skipped_first.world.tones.size(), 2u + 3u);
  // The lambda counts through a reference, so without this reset the second run would not jump.
  pauses = 0;
  Process skipped_third = run({"0,0,1\n\n"}, false, start_ms, jump);
  EXPECT_EQ(skipped_third.status, 0);
  EXPECT_TRUE(skipped_third.world.tones.empty());
}

TEST(TalkTimer, TalkAcrossThe2038WrapCountsOn) {
  Process r = run({"0,0,2\n\n"}, false, 2147483600000);  // 48 s before the wrap
  // Clock seconds turn negative at 0:48, but the difference is taken in unsigned arithmetic and
  // goes on from 47 to 48.
  EXPECT_NE(r.world.output().find(ticks(0, 45, 52)), std::string::npos);
  ASSERT_EQ(r.world.tones.size(), 3u);
  EXPECT_EQ(r.world.tones[0].started_ms - 2147483600000, 120000);
}

TEST(TalkTimer, EveryTalkStartsAfreshWithTheSameBellTimes) {
  // The Enter prompt's read has no values to fill, so "abc" and "10,12,15" merely start talks. The
  // second talk still ends at minute 1, which shows that the new numbers were not taken as bell
  // times.
  Process r = run({"0,0,1\n", "abc\n", "10,12,15\n"}, false);
  EXPECT_EQ(r.world.tones.size(), 6u);
  std::string out = r.world.output();
  size_t second_talk =
      out.find(one_minute_talk() + "\r\nEnter to start\r\nPress ctrl+C to abort" + one_minute_talk());
  EXPECT_NE(second_talk, std::string::npos);
}

}  // namespace
}  // namespace talkbell
