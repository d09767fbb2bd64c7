// The life of the process around the talk timer: start-up, the stop at the
// tick limit, and the normal exit that every ending but an interrupt takes.
#pragma once

namespace talkbell {

// Binds the standard descriptors, runs console start-up and then the talk
// timer, which ends the process.
[[noreturn]] void process_start();

// Creates the console record states and registers the console exit routine.
void console_startup();

// Ends the pending line, writes the stop message and exits with status 0.
[[noreturn]] void stop();

// Runs the exit routines, the last registered first, then ends the process.
[[noreturn]] void normal_exit(int status);

}  // namespace talkbell
