// A simulated platform for the program's own tests: scripted input, the
// bytes written to each descriptor, a virtual clock that pauses and tones
// move on, recorded tones, and the process exit caught as a value.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform.h"
#include "system/speaker.h"

namespace talkbell::fake {

struct Write {
  int descriptor;
  std::string bytes;
};

struct Tone {
  int32_t frequency;
  int32_t duration;
  int64_t started_ms;
};

struct Bell {
  int32_t bell;
  int64_t at_ms;
};

// The bell times as the talk timer said it read them, and how many reads of
// standard input had been made by then.
struct BellTimesRead {
  std::array<int32_t, 3> minutes;
  int reads_before;
};

struct World {
  bool character_device[3] = {false, false, false};
  bool input_missing = false;
  // Each read takes the next chunk, or as much of it as fits; none left is
  // the end of input.
  std::deque<std::string> input_chunks;
  int reads = 0;
  std::vector<Write> writes;
  std::function<platform::WriteResult(int descriptor)> write_result;
  int64_t clock_ms = 0;  // UTC milliseconds since 1970
  std::vector<uint32_t> pauses;
  std::vector<Tone> tones;
  std::vector<Bell> bells;  // as the talk timer named them
  std::vector<BellTimesRead> bell_times_read;
  std::function<void(World&)> after_pause;
  const SpeakerPorts* speaker = nullptr;  // what the tone-path test finds

  // Every byte that reached the descriptor, in order.
  std::string bytes_of(int descriptor) const;
  std::string output() const { return bytes_of(platform::standard_output); }
  std::string error() const { return bytes_of(platform::standard_error); }
};

// A fresh world for the next simulated process.
World& reset_world();
World& world();

// Runs `body` as the process would and returns the exit status that ends
// it, or -1 when `body` returns.
int run_until_exit(const std::function<void()>& body);

// Runs the whole program in the simulated world and returns its exit status.
int run_process();

// Streams both consoles, or both redirected.
void use_console(World& w);

}  // namespace talkbell::fake
