/*
 * Implements the platform calls on one global World, so that a run of the program happens in
 * memory without real waiting. A test resets the world, scripts its input and callbacks, runs the
 * program and then reads what the calls recorded. Pauses and tones move the virtual clock on. The
 * process exit is an exception that unwinds the program back to run_until_exit, which returns its
 * status.
 */
#include "system/fake_platform.h"

#include <algorithm>

#include "system/file_time.h"
#include "system/lifecycle.h"

namespace talkbell::fake {

namespace {
struct ProcessExit {
  int status;
};

World the_world;
}  // namespace

std::string World::bytes_of(int descriptor) const {
  std::string bytes;
  for (const Write& w : writes)
    if (w.descriptor == descriptor) bytes += w.bytes;
  return bytes;
}

// Assigns into the one object, so a reference taken earlier stays valid and sees the fresh state.
World& reset_world() { return the_world = World{}; }
World& world() { return the_world; }

void use_console(World& w) { std::fill(std::begin(w.character_device), std::end(w.character_device), true); }

int run_until_exit(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProcessExit& exit) {
    return exit.status;
  }
  return -1;
}

int run_process() {
  return run_until_exit([] { process_start(); });
}

}  // namespace talkbell::fake

namespace talkbell::platform {

using fake::the_world;

void bind_standard_descriptors() {}

bool is_character_device(int descriptor) {
  // Missing input counts as a character device, as it does on the POSIX and Win32 platforms.
  return the_world.character_device[descriptor] || (descriptor == 0 && the_world.input_missing);
}

int read_input(char* buffer, int capacity) {
  // Counted before the checks, so failed reads and reads at the end of input count too.
  the_world.reads += 1;
  if (the_world.input_missing) return -1;
  if (the_world.input_chunks.empty()) return 0;
  std::string& chunk = the_world.input_chunks.front();
  // With a capacity of 3, the chunk "12345" gives "123" and then "45"; an empty chunk gives a
  // single 0.
  int count = std::min(capacity, static_cast<int>(chunk.size()));
  std::copy_n(chunk.data(), count, buffer);
  chunk.erase(0, count);
  if (chunk.empty()) the_world.input_chunks.pop_front();
  return count;
}

WriteResult write_bytes(int descriptor, const char* bytes, int count) {
  WriteResult result = the_world.write_result ? the_world.write_result(descriptor) : WriteResult::written;
  if (result == WriteResult::written) the_world.writes.push_back({descriptor, std::string(bytes, count)});
  return result;
}

FileTime system_file_time() { return file_time_from_unix_milliseconds(the_world.clock_ms); }

void pause_milliseconds(uint32_t milliseconds) {
  the_world.pauses.push_back(milliseconds);
  the_world.clock_ms += milliseconds;
  // Called once the clock has moved, so the callback sees the time at which the pause ends.
  if (the_world.after_pause) the_world.after_pause(the_world);
}

void sound_tone(int32_t frequency, int32_t duration) {
  // Recorded before the clock moves: a 1000 ms tone at 5000 starts at 5000 and leaves the clock at
  // 6000.
  the_world.tones.push_back({frequency, duration, the_world.clock_ms});
  the_world.clock_ms += duration;
}

void bell_begins(int32_t bell) { the_world.bells.push_back({bell, the_world.clock_ms}); }

void bell_times_read(int32_t first, int32_t second, int32_t third) {
  the_world.bell_times_read.push_back({{first, second, third}, the_world.reads});
}

const SpeakerPorts* speaker_ports() { return the_world.speaker; }

void exit_process(int status) { throw fake::ProcessExit{status}; }

}  // namespace talkbell::platform
