// The floor for a tick: nothing but the two writes of a tick record (1 byte
// and 12 bytes) and the one-second pause, `ticks` times.
//
//     tick_floor [ticks]
#include <time.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  int ticks = argc > 1 ? std::atoi(argv[1]) : 30;
  for (int i = 0; i < ticks; ++i) {
    (void)!write(1, "\r", 1);
    (void)!write(1, "TIME    0: 0", 12);
    timespec second{1, 0};
    while (nanosleep(&second, &second) == -1) {
    }
  }
}
