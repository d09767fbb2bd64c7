// The platform seam on 32-bit Windows: the kernel's own calls on the raw
// standard handles, with no C runtime streams and no text-mode translation.
#include <windows.h>

#include <cstdint>

#include "system/platform.h"
#include "system/speaker.h"

namespace talkbell::platform {

namespace {
constexpr int standard_handle_count = 3;
constexpr DWORD standard_handle_ids[standard_handle_count] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                              STD_ERROR_HANDLE};

struct StandardHandle {
  HANDLE handle;  // null when the process has none
  bool character_device;
};

struct Win32State {
  StandardHandle handles[standard_handle_count];
};

Win32State win32;

StandardHandle bind(DWORD id) {
  HANDLE handle = GetStdHandle(id);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {nullptr, true};
  // A console is a character device, and so is a handle whose type cannot
  // be told.
  DWORD type = GetFileType(handle);
  return {handle, type == FILE_TYPE_CHAR || type == FILE_TYPE_UNKNOWN};
}

// Port instructions for the PC's interval timer and speaker, which the Win32
// platforms outside the NT family leave to programs.
uint8_t read_speaker_port(uint16_t port) {
  uint8_t value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void write_speaker_port(uint16_t port, uint8_t value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

constexpr SpeakerPorts pc_speaker = {read_speaker_port, write_speaker_port};
}  // namespace

void bind_standard_descriptors() {
  for (int descriptor = 0; descriptor < standard_handle_count; ++descriptor)
    win32.handles[descriptor] = bind(standard_handle_ids[descriptor]);
}

bool is_character_device(int descriptor) { return win32.handles[descriptor].character_device; }

int read_input(char* buffer, int capacity) {
  HANDLE handle = win32.handles[standard_input].handle;
  if (handle == nullptr) return -1;
  DWORD count = 0;
  if (ReadFile(handle, buffer, static_cast<DWORD>(capacity), &count, nullptr)) return static_cast<int>(count);
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

WriteResult write_bytes(int descriptor, const char* bytes, int count) {
  HANDLE handle = win32.handles[descriptor].handle;
  if (handle == nullptr) return WriteResult::failed;
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr)) {
      switch (GetLastError()) {
        case ERROR_DISK_FULL:
          return WriteResult::disk_full;
        case ERROR_ACCESS_DENIED:
        case ERROR_LOCK_VIOLATION:
          return WriteResult::refused;
        default:
          return WriteResult::failed;
      }
    }
    if (written == 0) return WriteResult::disk_full;
    bytes += written;
    count -= static_cast<int>(written);
  }
  return WriteResult::written;
}

FileTime system_file_time() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME file_time{};
  SystemTimeToFileTime(&now, &file_time);
  return {file_time.dwHighDateTime, file_time.dwLowDateTime};
}

void pause_milliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

void sound_tone(int32_t frequency, int32_t duration) {
  Beep(static_cast<DWORD>(frequency), static_cast<DWORD>(duration));
}

// A console shows no bell but by its tones.
void bell_begins(int32_t) {}

// Nor the bell times but by its prompts.
void bell_times_read(int32_t, int32_t, int32_t) {}

const SpeakerPorts* speaker_ports() { return uses_direct_speaker(GetVersion()) ? &pc_speaker : nullptr; }

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace talkbell::platform
