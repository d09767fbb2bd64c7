// The talk timer: the banner and prompts, the bell times read once, and then
// talks one after another, each ticking once a second and ringing one, two
// and three tones at the three bell times.
#pragma once

namespace talkbell {

// Runs for the life of the process; the process ends in `stop`, in an error
// report or by an interrupt.
[[noreturn]] void run_talk_timer();

}  // namespace talkbell
