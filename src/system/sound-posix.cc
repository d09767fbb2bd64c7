// The platform tone service on POSIX systems: ALSA's "default" device, which
// PipeWire and PulseAudio serve on today's desktops. The library is loaded
// when the first tone is due, so that talkbell builds without sound headers,
// starts fast, and runs silently where there is no library or no device.
//
// The caller is held for the tone's duration by talkbell's own clock, never
// by the device: a sound server can take seconds to start a stream, and the
// bells must keep the talk's time all the same. So each tone is played by a
// short-lived thread of its own, which opens the device, plays, drains and
// closes it, while the caller waits out the duration.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "system/platform.h"
#include "system/square_wave.h"

namespace talkbell::platform {

namespace {
// The few parts of ALSA's documented interface that a tone needs.
struct snd_pcm_t;
using snd_lib_error_handler_t = void (*)(const char* file, int line, const char* function, int err,
                                         const char* fmt, ...);
constexpr int SND_PCM_STREAM_PLAYBACK = 0;
constexpr int SND_PCM_NONBLOCK = 1;
constexpr int SND_PCM_FORMAT_S16_LE = 2;
constexpr int SND_PCM_ACCESS_RW_INTERLEAVED = 3;

constexpr const char* alsa_library = "libasound.so.2";
constexpr const char* default_device = "default";
constexpr unsigned sample_rate = 48000;
constexpr unsigned device_latency_us = 50000;
constexpr int chunk_samples = sample_rate / 100;  // 10 ms
constexpr int64_t busy_poll_ms = 5;
constexpr int64_t nanoseconds_per_ms = 1000000;

struct Alsa {
  std::atomic<bool> playing;  // a tone thread is at work
  bool tried;                 // loading is tried once, at the first tone
  bool loaded;
  int (*pcm_open)(snd_pcm_t** pcm, const char* name, int stream, int mode);
  int (*pcm_nonblock)(snd_pcm_t* pcm, int nonblock);
  int (*pcm_set_params)(snd_pcm_t* pcm, int format, int access, unsigned channels, unsigned rate,
                        int soft_resample, unsigned latency_us);
  long (*pcm_writei)(snd_pcm_t* pcm, const void* buffer, unsigned long frames);
  int (*pcm_recover)(snd_pcm_t* pcm, int err, int silent);
  int (*pcm_drain)(snd_pcm_t* pcm);
  int (*pcm_close)(snd_pcm_t* pcm);
};

Alsa alsa;
int16_t chunk[chunk_samples];

// Standard error carries talkbell's own reports and nothing else.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool load_alsa() {
  if (alsa.tried) return alsa.loaded;
  alsa.tried = true;
  void* library = dlopen(alsa_library, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  int (*set_error_handler)(snd_lib_error_handler_t);
  alsa.loaded = resolve(library, "snd_lib_error_set_handler", set_error_handler) &&
                resolve(library, "snd_pcm_open", alsa.pcm_open) &&
                resolve(library, "snd_pcm_nonblock", alsa.pcm_nonblock) &&
                resolve(library, "snd_pcm_set_params", alsa.pcm_set_params) &&
                resolve(library, "snd_pcm_writei", alsa.pcm_writei) &&
                resolve(library, "snd_pcm_recover", alsa.pcm_recover) &&
                resolve(library, "snd_pcm_drain", alsa.pcm_drain) &&
                resolve(library, "snd_pcm_close", alsa.pcm_close);
  if (alsa.loaded) set_error_handler(ignore_alsa_message);
  return alsa.loaded;
}

bool write_samples(snd_pcm_t* pcm, const int16_t* samples, int count) {
  while (count > 0) {
    long written = alsa.pcm_writei(pcm, samples, static_cast<unsigned long>(count));
    if (written < 0) written = alsa.pcm_recover(pcm, static_cast<int>(written), 1);
    if (written < 0) return false;
    samples += written;
    count -= static_cast<int>(written);
  }
  return true;
}

// Opens the device for this tone alone, so that nothing is held between
// bells. The open does not wait for a busy device.
void play(int32_t frequency, int32_t duration) {
  snd_pcm_t* pcm = nullptr;
  if (alsa.pcm_open(&pcm, default_device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
  if (alsa.pcm_nonblock(pcm, 0) == 0 &&
      alsa.pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, sample_rate, 1,
                          device_latency_us) == 0) {
    SquareWave wave = start_square_wave(frequency, duration, sample_rate);
    bool playing = true;
    while (playing) {
      int count = next_samples(wave, chunk, chunk_samples);
      playing = count > 0 && write_samples(pcm, chunk, count);
    }
    alsa.pcm_drain(pcm);
  }
  alsa.pcm_close(pcm);
}

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 * nanoseconds_per_ms + now.tv_nsec;
}

struct ToneRequest {
  int32_t frequency;
  int32_t duration;
};

// Only one tone thread runs at a time, so one request serves them all.
ToneRequest request;

void* play_request(void*) {
  if (load_alsa()) play(request.frequency, request.duration);
  alsa.playing.store(false, std::memory_order_release);
  return nullptr;
}

// A thread that cannot be made leaves the tone silent.
void play_in_background(int32_t frequency, int32_t duration) {
  request = {frequency, duration};
  alsa.playing.store(true, std::memory_order_relaxed);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, play_request, nullptr) != 0)
    alsa.playing.store(false, std::memory_order_relaxed);
  pthread_attr_destroy(&attributes);
}

void pause_until(int64_t deadline_ns) {
  int64_t left = deadline_ns - monotonic_ns();
  if (left > 0)
    pause_milliseconds(static_cast<uint32_t>((left + nanoseconds_per_ms - 1) / nanoseconds_per_ms));
}
}  // namespace

void sound_tone(int32_t frequency, int32_t duration) {
  if (duration <= 0) return;
  int64_t deadline = monotonic_ns() + duration * nanoseconds_per_ms;
  bool audible = frequency > 0 && frequency < static_cast<int32_t>(sample_rate / 2);
  if (audible) {
    // The tone before may still be draining (tones can follow back to back);
    // this one starts when it is done, or stays silent if it never is.
    while (alsa.playing.load(std::memory_order_acquire) && monotonic_ns() < deadline)
      pause_until(std::min(deadline, monotonic_ns() + busy_poll_ms * nanoseconds_per_ms));
    if (!alsa.playing.load(std::memory_order_acquire)) play_in_background(frequency, duration);
  }
  pause_until(deadline);
}

}  // namespace talkbell::platform
