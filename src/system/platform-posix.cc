// The platform seam on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sound/player_thread.h"
#include "system/file_time.h"
#include "system/platform.h"
#include "system/terminal_line.h"

namespace talkbell::platform {

namespace {
constexpr int standard_descriptor_count = 3;
constexpr long nanoseconds_per_ms = 1000000;

struct StandardDescriptor {
  bool missing;  // closed at start-up; kept reserved on /dev/null
  bool character_device;
};

struct PosixState {
  StandardDescriptor descriptors[standard_descriptor_count];
  bool input_is_terminal;
  TerminalLine terminal_line;
};

PosixState posix;

StandardDescriptor bind(int descriptor) {
  if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
    // Holding the number keeps a file opened later from landing on it.
    int reserved = open("/dev/null", O_RDWR);
    if (reserved != -1 && reserved != descriptor) {
      dup2(reserved, descriptor);
      close(reserved);
    }
    return {true, true};
  }
  struct stat status;
  if (fstat(descriptor, &status) == -1) return {false, true};
  return {false, S_ISCHR(status.st_mode)};
}

int read_retrying(char* buffer, int capacity) {
  for (;;) {
    ssize_t count = read(standard_input, buffer, static_cast<size_t>(capacity));
    if (count >= 0) return static_cast<int>(count);
    if (errno != EINTR) return -1;
  }
}
}  // namespace

void bind_standard_descriptors() {
  for (int descriptor = 0; descriptor < standard_descriptor_count; ++descriptor)
    posix.descriptors[descriptor] = bind(descriptor);
  posix.input_is_terminal = !posix.descriptors[standard_input].missing && isatty(standard_input);
  posix.terminal_line = TerminalLine{};
  // A pipe whose reader has gone is then an ordinary failed write, and a
  // write beyond the file-size limit a full disk.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool is_character_device(int descriptor) { return posix.descriptors[descriptor].character_device; }

int read_input(char* buffer, int capacity) {
  if (posix.descriptors[standard_input].missing) return -1;
  if (!posix.input_is_terminal) return read_retrying(buffer, capacity);
  return read_terminal(posix.terminal_line, buffer, capacity, read_retrying);
}

WriteResult write_bytes(int descriptor, const char* bytes, int count) {
  if (posix.descriptors[descriptor].missing) return WriteResult::failed;
  while (count > 0) {
    ssize_t written = write(descriptor, bytes, static_cast<size_t>(count));
    if (written > 0) {
      bytes += written;
      count -= static_cast<int>(written);
      continue;
    }
    if (written == 0) return WriteResult::disk_full;
    switch (errno) {
      case EINTR:
        continue;
      case ENOSPC:
      case EDQUOT:
      case EFBIG:  // beyond the file-size limit: no room, as on a full disk
        return WriteResult::disk_full;
      case EACCES:
      case EPERM:
      case EBADF:  // the descriptor is open, as start-up saw: open only for reading
        return WriteResult::refused;
      default:
        return WriteResult::failed;
    }
  }
  return WriteResult::written;
}

FileTime system_file_time() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t milliseconds = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / nanoseconds_per_ms;
  return file_time_from_unix_milliseconds(milliseconds);
}

void pause_milliseconds(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * nanoseconds_per_ms};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

// ALSA's default device, through a player thread of its own.
void sound_tone(int32_t frequency, int32_t duration) { play_tone(frequency, duration); }

// A console shows no bell but by its tones.
void bell_begins(int32_t) {}

// Nor the bell times but by its prompts.
void bell_times_read(int32_t, int32_t, int32_t) {}

// Sound goes through the tone service; no program drives the speaker here.
const SpeakerPorts* speaker_ports() { return nullptr; }

// A bell still playing is part of the talk: it is let finish first.
void exit_process(int status) {
  finish_tones();
  _exit(status);
}

}  // namespace talkbell::platform
