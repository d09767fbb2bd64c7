/*
 * Takes the process from start-up to its exit. The descriptors are bound before they are asked
 * whether they are character devices, and the answers shape the console record states. The talk
 * timer runs last, and both stop and normal_exit end a pending console line before the process
 * goes.
 */
#include "system/lifecycle.h"

#include <string_view>

#include "console/record_output.h"
#include "console/record_state.h"
#include "system/platform.h"
#include "system/tone.h"
#include "timer/talk_timer.h"

namespace talkbell {

namespace {
constexpr std::string_view stop_message = "Stop - Program terminated.\r\n";
constexpr int stop_exit_status = 0;

// The console exit routine is the one routine a normal exit runs; the exit
// mark keeps it from running twice.
struct ExitState {
  bool console_exit_routine_registered;
  bool exit_mark;
};

ExitState exit_state;

void console_exit_routine() {
  if (exit_state.exit_mark) return;
  // Set before the line is ended, so that an exit begun during that work cannot enter the routine
  // again.
  exit_state.exit_mark = true;
  console::end_pending_line(console::output_state());
}
}  // namespace

void console_startup() {
  bool input_is_char = platform::is_character_device(platform::standard_input);
  bool output_is_char = platform::is_character_device(platform::standard_output);
  console::create_record_states(input_is_char && output_is_char, input_is_char);
  run_tone_path_test();
  // Clears the exit mark as well, so each process simulated in one test program runs the routine
  // afresh.
  exit_state = ExitState{true, false};
}

void process_start() {
  platform::bind_standard_descriptors();
  console_startup();
  run_talk_timer();
}

void stop() {
  // Comes first so that the stop message, written straight to the descriptor, does not join an
  // unfinished line.
  console::end_pending_line(console::output_state());
  platform::write_bytes(platform::standard_output, stop_message.data(),
                        static_cast<int>(stop_message.size()));
  normal_exit(stop_exit_status);
}

void normal_exit(int status) {
  if (exit_state.console_exit_routine_registered) console_exit_routine();
  platform::exit_process(status);
}

}  // namespace talkbell
