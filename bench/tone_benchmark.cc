// How long one tone of the platform tone service holds its caller: plays
// 200 Hz for 1000 ms a number of times, with an optional pause between (a
// bell pauses 1000 ms), and prints each blocking time and their spread, in
// milliseconds, and when each tone was asked for, in seconds of the
// monotonic clock (to set beside a recording of what the device played).
//
//     tone_benchmark [tones] [pause_ms]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "system/platform.h"

int main(int argc, char** argv) {
  int tones = argc > 1 ? std::atoi(argv[1]) : 5;
  int pause_ms = argc > 2 ? std::atoi(argv[2]) : 0;
  std::vector<double> blocked;
  for (int i = 0; i < tones; ++i) {
    auto start = std::chrono::steady_clock::now();
    talkbell::platform::sound_tone(200, 1000);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::chrono::duration<double> asked = start.time_since_epoch();
    blocked.push_back(took.count());
    std::printf("tone %d: %.1f ms, asked at %.6f s\n", i + 1, took.count(), asked.count());
    if (pause_ms > 0) talkbell::platform::pause_milliseconds(static_cast<uint32_t>(pause_ms));
  }
  if (blocked.empty()) return 0;
  // A sound server may play the stream a second or two behind; the process
  // stays until the stream has lingered and closed, so that nothing is cut.
  talkbell::platform::pause_milliseconds(3000);
  std::sort(blocked.begin(), blocked.end());
  std::printf("tones %d  min %.1f  median %.1f  max %.1f ms (asked for 1000)\n", tones, blocked.front(),
              blocked[blocked.size() / 2], blocked.back());
}
