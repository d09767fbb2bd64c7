// The platform tone service on POSIX systems: ALSA's "default" device, which
// PipeWire and PulseAudio serve on today's desktops. The library is loaded
// when the first tone is due, so that talkbell builds without sound headers,
// starts fast, and runs silently where there is no library or no device.
//
// The caller is held for the tone's duration by talkbell's own clock, never
// by the device: a sound server can take seconds to start a stream, and the
// bells must keep the talk's time all the same. So the tones are posted to a
// player thread, started at the first tone, which plays each bell on one
// stream of its own (see bell_stream.h) while the caller waits out the
// duration.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "system/bell_stream.h"
#include "system/platform.h"
#include "system/sound-posix.h"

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
constexpr uint32_t finish_poll_ms = 10;
constexpr int64_t nanoseconds_per_us = 1000;

struct Alsa {
  bool tried;  // loading is tried once, at the first tone
  bool loaded;
  int (*pcm_open)(snd_pcm_t** pcm, const char* name, int stream, int mode);
  int (*pcm_set_params)(snd_pcm_t* pcm, int format, int access, unsigned channels, unsigned rate,
                        int soft_resample, unsigned latency_us);
  long (*pcm_writei)(snd_pcm_t* pcm, const void* buffer, unsigned long frames);
  int (*pcm_recover)(snd_pcm_t* pcm, int err, int silent);
  int (*pcm_wait)(snd_pcm_t* pcm, int timeout_ms);
  int (*pcm_delay)(snd_pcm_t* pcm, long* frames);
  int (*pcm_close)(snd_pcm_t* pcm);
};

Alsa alsa;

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
                resolve(library, "snd_pcm_set_params", alsa.pcm_set_params) &&
                resolve(library, "snd_pcm_writei", alsa.pcm_writei) &&
                resolve(library, "snd_pcm_recover", alsa.pcm_recover) &&
                resolve(library, "snd_pcm_wait", alsa.pcm_wait) &&
                resolve(library, "snd_pcm_delay", alsa.pcm_delay) &&
                resolve(library, "snd_pcm_close", alsa.pcm_close);
  if (alsa.loaded) set_error_handler(ignore_alsa_message);
  return alsa.loaded;
}

struct Player {
  bool started;  // the thread has been made, or could not be
  bool running;
  BellCounter counter;  // the caller's alone; it knows when the last tone ends
  ToneQueue posted;     // guarded by `lock`
  bool idle;            // guarded: waiting, with every tone taken played
  bool ending;          // guarded: the process is ending
  snd_pcm_t* pcm;       // the open stream: the player's alone
};

Player player;
// Statically initialised, with nothing to destroy at exit while the player
// waits on them.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t tone_posted = PTHREAD_COND_INITIALIZER;

int64_t monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / nanoseconds_per_us;
}

// The device is opened for one bell at a time, so that nothing is held
// between bells, and never blocks: the player bounds every wait itself.
bool open_stream(void*) {
  if (!load_alsa()) return false;
  if (alsa.pcm_open(&player.pcm, default_device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  if (alsa.pcm_set_params(player.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, bell_sample_rate,
                          1, static_cast<unsigned>(bell_device_buffer_us)) == 0)
    return true;
  alsa.pcm_close(player.pcm);
  return false;
}

long write_stream(void*, const int16_t* samples, int count) {
  long written = alsa.pcm_writei(player.pcm, samples, static_cast<unsigned long>(count));
  return written == -EAGAIN ? 0 : written;
}

bool recover_stream(void*, long error) { return alsa.pcm_recover(player.pcm, static_cast<int>(error), 1) == 0; }

long wait_for_room(void*, int64_t timeout_us) {
  int ready = alsa.pcm_wait(player.pcm, static_cast<int>((timeout_us + 999) / 1000));
  return ready < 0 ? ready : 0;
}

long stream_delay(void*) {
  long frames = 0;
  return alsa.pcm_delay(player.pcm, &frames) == 0 ? frames : -1;
}

void close_stream(void*) { alsa.pcm_close(player.pcm); }

int64_t now_us(void*) { return monotonic_us(); }

void pause_us(void*, int64_t microseconds) {
  pause_milliseconds(static_cast<uint32_t>((microseconds + 999) / 1000));
}

bool next_tone(void*, ToneRequest* tone) {
  pthread_mutex_lock(&lock);
  bool taken = take_tone(player.posted, tone);
  pthread_mutex_unlock(&lock);
  return taken;
}

bool wait_tone(void*, ToneRequest* tone) {
  pthread_mutex_lock(&lock);
  while (!take_tone(player.posted, tone)) {
    player.idle = true;
    pthread_cond_wait(&tone_posted, &lock);
  }
  player.idle = false;
  pthread_mutex_unlock(&lock);
  return true;
}

bool read_guarded(const bool& flag) {
  pthread_mutex_lock(&lock);
  bool value = flag;
  pthread_mutex_unlock(&lock);
  return value;
}

bool ending(void*) { return read_guarded(player.ending); }

const BellPorts alsa_bell_ports = {nullptr,      open_stream, write_stream, recover_stream, wait_for_room,
                                   stream_delay, close_stream, now_us,      pause_us,       next_tone,
                                   wait_tone,    ending};

void* play_bells(void*) {
  run_bell_player(alsa_bell_ports);
  return nullptr;
}

// A thread that cannot be made leaves every tone silent.
bool start_player() {
  if (player.started) return player.running;
  player.started = true;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  player.running = pthread_create(&thread, &attributes, play_bells, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return player.running;
}

void post(const ToneRequest& tone) {
  pthread_mutex_lock(&lock);
  post_tone(player.posted, tone);
  player.idle = false;
  pthread_cond_signal(&tone_posted);
  pthread_mutex_unlock(&lock);
}

void pause_until(int64_t deadline_us) {
  int64_t left = deadline_us - monotonic_us();
  if (left > 0) pause_us(nullptr, left);
}
}  // namespace

void sound_tone(int32_t frequency, int32_t duration) {
  if (duration <= 0) return;
  int64_t now = monotonic_us();
  bool audible = frequency > 0 && frequency < bell_sample_rate / 2;
  if (audible && start_player()) post(number_tone(player.counter, now, frequency, duration));
  pause_until(now + int64_t{duration} * 1000);
}

void finish_tones() {
  if (!player.running) return;
  pthread_mutex_lock(&lock);
  player.ending = true;
  pthread_mutex_unlock(&lock);
  int64_t deadline = player.counter.last_end_us + bell_drain_limit_us;
  while (!read_guarded(player.idle) && monotonic_us() < deadline) pause_milliseconds(finish_poll_ms);
}

}  // namespace talkbell::platform
