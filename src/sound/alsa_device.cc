#include "sound/alsa_device.h"

#include <dlfcn.h>

#include <cerrno>
#include <climits>

#include "sound/bell_player.h"

namespace talkbell::alsa {

namespace {
// The few parts of ALSA's documented interface that a bell needs.
struct snd_pcm_t;
using snd_lib_error_handler_t = void (*)(const char* file, int line, const char* function, int err,
                                         const char* fmt, ...);
constexpr int SND_PCM_STREAM_PLAYBACK = 0;
constexpr int SND_PCM_NONBLOCK = 1;
constexpr int SND_PCM_FORMAT_S16_LE = 2;
constexpr int SND_PCM_ACCESS_RW_INTERLEAVED = 3;

constexpr const char* alsa_library = "libasound.so.2";
constexpr const char* default_device = "default";
constexpr int64_t microseconds_per_ms = 1000;

struct Alsa {
  bool tried;  // loading is tried once, at the first bell
  bool loaded;
  int (*pcm_open)(snd_pcm_t** pcm, const char* name, int stream, int mode);
  int (*pcm_set_params)(snd_pcm_t* pcm, int format, int access, unsigned channels, unsigned rate,
                        int soft_resample, unsigned latency_us);
  long (*pcm_writei)(snd_pcm_t* pcm, const void* buffer, unsigned long frames);
  int (*pcm_recover)(snd_pcm_t* pcm, int err, int silent);
  int (*pcm_wait)(snd_pcm_t* pcm, int timeout_ms);
  int (*pcm_delay)(snd_pcm_t* pcm, long* frames);
  int (*pcm_close)(snd_pcm_t* pcm);
  snd_pcm_t* pcm;  // the open stream
};

Alsa alsa;

// Standard error carries talkbell's own reports and nothing else.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// A library that lacks any of the calls is not ALSA's: it is closed again,
// and the bells are silent.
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
  if (alsa.loaded)
    set_error_handler(ignore_alsa_message);
  else
    dlclose(library);
  return alsa.loaded;
}
}  // namespace

// The device is opened for one bell at a time, so that nothing is held
// between bells, and never blocks: the player bounds every wait itself.
bool open_device() {
  if (!load_alsa()) return false;
  if (alsa.pcm_open(&alsa.pcm, default_device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  if (alsa.pcm_set_params(alsa.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, bell_sample_rate, 1,
                          static_cast<unsigned>(bell_device_buffer_us)) == 0)
    return true;
  alsa.pcm_close(alsa.pcm);
  return false;
}

long write_device(const int16_t* samples, int count) {
  long written = alsa.pcm_writei(alsa.pcm, samples, static_cast<unsigned long>(count));
  return written == -EAGAIN ? 0 : written;
}

bool recover_device(long error) { return alsa.pcm_recover(alsa.pcm, static_cast<int>(error), 1) == 0; }

// ALSA counts the wait in milliseconds, where a negative count waits for
// ever: the timeout is rounded up, and never passed on unbounded.
long wait_for_room(int64_t timeout_us) {
  int64_t timeout_ms = (timeout_us + microseconds_per_ms - 1) / microseconds_per_ms;
  if (timeout_ms < 0) timeout_ms = 0;
  if (timeout_ms > INT_MAX) timeout_ms = INT_MAX;
  int ready = alsa.pcm_wait(alsa.pcm, static_cast<int>(timeout_ms));
  return ready < 0 ? ready : 0;
}

long device_delay() {
  long frames = 0;
  return alsa.pcm_delay(alsa.pcm, &frames) == 0 ? frames : -1;
}

void close_device() { alsa.pcm_close(alsa.pcm); }

}  // namespace talkbell::alsa
