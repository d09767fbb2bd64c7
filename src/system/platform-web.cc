// The platform seam in a web page. The program runs in a Worker, so that a
// hidden tab's throttled timers cannot hold it up; the page is its console
// and its loudspeaker. A blocking read or pause suspends the program
// (Asyncify) until the page sends a line or the pause has run; the JavaScript
// side of each call is in web/platform-web.js.
#include <cstdint>

#include "system/file_time.h"
#include "system/platform.h"
#include "system/terminal_line.h"

extern "C" {
// Suspending: the next line the operator typed, ending in "\n", or 0 at the
// end of input.
int talkbell_web_read_line(char* buffer, int capacity);
// Suspending: returns after the milliseconds.
void talkbell_web_pause(double milliseconds);
// Suspending, never resumed: the page ends the Worker.
void talkbell_web_exit(int status);
void talkbell_web_write(int descriptor, const char* bytes, int count);
void talkbell_web_tone(int frequency, int duration);
void talkbell_web_bell(int bell);
void talkbell_web_bell_times(int first, int second, int third);
double talkbell_web_utc_milliseconds();
double talkbell_web_monotonic_milliseconds();
}

namespace talkbell::platform {

namespace {
// The page's console is the one character device behind all three.
TerminalLine console_line;

// Always suspends, if only for a moment, as Sleep(0) yields: the page then
// gets what was written before the pause.
void pause_until(double deadline_ms) {
  double left = deadline_ms - talkbell_web_monotonic_milliseconds();
  talkbell_web_pause(left > 0 ? left : 0);
}
}  // namespace

void bind_standard_descriptors() { console_line = TerminalLine{}; }

bool is_character_device(int) { return true; }

int read_input(char* buffer, int capacity) {
  return read_terminal(console_line, buffer, capacity, talkbell_web_read_line);
}

WriteResult write_bytes(int descriptor, const char* bytes, int count) {
  talkbell_web_write(descriptor, bytes, count);
  return WriteResult::written;
}

FileTime system_file_time() {
  return file_time_from_unix_milliseconds(static_cast<int64_t>(talkbell_web_utc_milliseconds()));
}

void pause_milliseconds(uint32_t milliseconds) {
  pause_until(talkbell_web_monotonic_milliseconds() + milliseconds);
}

// The page plays the tone where Web Audio lives; the program is held for
// the tone's duration by its own clock, whatever the page can play.
void sound_tone(int32_t frequency, int32_t duration) {
  if (duration <= 0) return;
  double deadline = talkbell_web_monotonic_milliseconds() + duration;
  talkbell_web_tone(frequency, duration);
  pause_until(deadline);
}

// The page shows which bell rings, from its first tone.
void bell_begins(int32_t bell) { talkbell_web_bell(bell); }

// The page keeps them with each talk it records.
void bell_times_read(int32_t first, int32_t second, int32_t third) {
  talkbell_web_bell_times(first, second, third);
}

const SpeakerPorts* speaker_ports() { return nullptr; }

void exit_process(int status) {
  talkbell_web_exit(status);
  for (;;) {
  }
}

}  // namespace talkbell::platform
