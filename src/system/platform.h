// The platform seam: the few operating-system services that talkbell rests
// on. Each function means the same on every platform; failures come back as
// values, never as exceptions. Everything above this header is shared code.
#pragma once

#include <cstdint>

namespace talkbell {
struct SpeakerPorts;
}

namespace talkbell::platform {

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

// Binds the standard descriptors 0, 1 and 2 and notes for each whether it is
// a character device. A descriptor that is missing counts as one; reads from
// a missing standard input fail and writes to a missing descriptor are lost.
void bind_standard_descriptors();

bool is_character_device(int descriptor);

// Reads up to `capacity` bytes of standard input, raw. A terminal line is
// delivered the way a console delivers it: ending in "\r\n", a long line
// served in pieces over several reads. Returns the count of bytes, 0 at the
// end of input, or -1 when the read fails.
int read_input(char* buffer, int capacity);

enum class WriteResult {
  written,
  disk_full,  // no room, or the system took none of the bytes
  refused,    // no permission to write
  failed,     // anything else: a pipe without a reader, a missing descriptor
};

// Writes all `count` bytes to the descriptor, raw, with no buffering.
WriteResult write_bytes(int descriptor, const char* bytes, int count);

// The system file time: 100-nanosecond intervals since 1601-01-01 UTC.
struct FileTime {
  uint32_t high;
  uint32_t low;
};

// The current UTC time, at millisecond resolution.
FileTime system_file_time();

// Blocks the calling thread for the given milliseconds.
void pause_milliseconds(uint32_t milliseconds);

// Sounds a tone through the platform's tone service and returns when it has
// ended, whether or not the tone could be heard.
void sound_tone(int32_t frequency, int32_t duration);

// Bell 1, 2 or 3 rings with the tones that follow (every bell of a minute
// is named before its first tone): a platform that shows the bells (the web
// page) learns which; the others do nothing with it.
void bell_begins(int32_t bell);

// The three bell times in minutes, as the program holds them once it has
// read them (a time the read left unassigned is 0), before the first talk:
// a platform that shows or keeps what the bells are set to (the web page)
// learns them; the others do nothing with them. Writes nothing.
void bell_times_read(int32_t first, int32_t second, int32_t third);

// The PC speaker's ports where the platform leaves the speaker to programs
// and has no tone service of its own (the tone-path test); null elsewhere.
const SpeakerPorts* speaker_ports();

// Ends the process with the status, running nothing more.
[[noreturn]] void exit_process(int status);

}  // namespace talkbell::platform
