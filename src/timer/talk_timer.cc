#include "timer/talk_timer.h"

#include <cstdint>
#include <string_view>

#include "console/list_input.h"
#include "console/record_output.h"
#include "system/clock.h"
#include "system/lifecycle.h"
#include "system/pause.h"
#include "system/platform.h"
#include "system/tone.h"

namespace talkbell {

namespace {
constexpr int32_t tick_limit = 30000;
constexpr int32_t tone_frequency = 200;  // Hz
constexpr int32_t tone_duration = 1000;  // ms
constexpr int32_t pause_seconds = 1;
constexpr int32_t seconds_per_minute = 60;

// The first is 54 characters long, the second 25.
constexpr std::string_view first_notice = "talkbell 1.0 - a console bell timer for chairing talks";
constexpr std::string_view second_notice = "(c) 2026 talkbell authors";
static_assert(first_notice.size() == 54 && second_notice.size() == 25);

// Read once; every talk of the process shares them.
struct BellTimes {
  int32_t bell_time_1;
  int32_t bell_time_2;
  int32_t bell_time_3;
};

struct Talk {
  int32_t start_second;
  int32_t previous_minutes;
  int32_t elapsed_seconds;
  int32_t minutes;
  int32_t ticks_left;
};

void write_text(std::string_view text) {
  console::write_text_record(text.data(), static_cast<int32_t>(text.size()));
}

// Bell n: n tones, a pause between each two.
void ring(int count) {
  tone(tone_frequency, tone_duration);
  for (int i = 1; i < count; ++i) {
    sleep(pause_seconds);
    tone(tone_frequency, tone_duration);
  }
}

// Whole seconds since the start of the talk, wrapping as the 32-bit whole
// clock seconds do.
int32_t seconds_since(int32_t start_second) {
  auto now = static_cast<uint32_t>(whole_clock_seconds(rtc()));
  return static_cast<int32_t>(now - static_cast<uint32_t>(start_second));
}

// Times one talk: returns when the third bell has rung, or stops the process
// at the tick limit.
void run_talk(const BellTimes& bells) {
  Talk talk{};
  talk.start_second = whole_clock_seconds(rtc());
  talk.previous_minutes = 0;
  talk.ticks_left = tick_limit;
  while (talk.ticks_left > 0) {
    talk.elapsed_seconds = seconds_since(talk.start_second);
    talk.minutes = talk.elapsed_seconds / seconds_per_minute;
    console::write_tick_record(talk.minutes, talk.elapsed_seconds - talk.minutes * seconds_per_minute);
    if (talk.minutes > talk.previous_minutes) {
      // Every bell of the minute is named before its first tone.
      if (talk.minutes == bells.bell_time_1) begin_bell(1);
      if (talk.minutes == bells.bell_time_2) begin_bell(2);
      if (talk.minutes == bells.bell_time_3) begin_bell(3);
      if (talk.minutes == bells.bell_time_1) ring(1);
      if (talk.minutes == bells.bell_time_2) ring(2);
      if (talk.minutes == bells.bell_time_3) {
        ring(3);
        return;
      }
    }
    talk.previous_minutes = talk.minutes;
    sleep(pause_seconds);
    talk.ticks_left -= 1;
  }
  stop();
}
}  // namespace

void run_talk_timer() {
  BellTimes bells{};
  write_text(first_notice);
  write_text(second_notice);
  console::write_empty_record();
  write_text("Set time, 1, 2 and 3 in min.");
  write_text("Ex. 10,12,15");
  console::read_list({&bells.bell_time_1, &bells.bell_time_2, &bells.bell_time_3});
  platform::bell_times_read(bells.bell_time_1, bells.bell_time_2, bells.bell_time_3);
  for (;;) {
    write_text("Enter to start");
    write_text("Press ctrl+C to abort");
    console::read_list({});
    run_talk(bells);
  }
}

}  // namespace talkbell
