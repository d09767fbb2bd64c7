// A stand-in for the sound library, for the end-to-end suites: the program
// loads it by name from LD_LIBRARY_PATH in place of ALSA's. It takes every
// sample at once, as ALSA's null device does, and writes each call the
// program makes, with its arguments, as a line of the file named by
// TALKBELL_ALSA_LOG. With TALKBELL_ALSA_FAIL_WRITES=1 every write fails with
// a broken pipe while every recovery reports success, as a sound server's
// plugin does once the server has died.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
struct Standin {
  bool started;
  FILE* log;
  bool fail_writes;
};

Standin standin;
int pcm_handle;  // the one handle the stand-in gives out

void log_call(const char* format, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  if (!standin.started) {
    standin.started = true;
    const char* path = std::getenv("TALKBELL_ALSA_LOG");
    standin.log = path ? std::fopen(path, "a") : nullptr;
    const char* fail = std::getenv("TALKBELL_ALSA_FAIL_WRITES");
    standin.fail_writes = fail && fail[0] == '1';
  }
  if (!standin.log) return;
  std::fprintf(standin.log, format, a, b, c, d, e, f);
  std::fputc('\n', standin.log);
  std::fflush(standin.log);
}
}  // namespace

extern "C" {
using snd_lib_error_handler_t = void (*)(const char*, int, const char*, int, const char*, ...);

int snd_lib_error_set_handler(snd_lib_error_handler_t) { return 0; }

int snd_pcm_open(void** pcm, const char* name, int stream, int mode) {
  log_call(name[0] == 'd' ? "open default stream=%ld mode=%ld" : "open other stream=%ld mode=%ld", stream, mode);
  *pcm = &pcm_handle;
  return 0;
}

int snd_pcm_set_params(void*, int format, int access, unsigned channels, unsigned rate, int soft_resample,
                       unsigned latency_us) {
  log_call("set_params format=%ld access=%ld channels=%ld rate=%ld soft_resample=%ld latency_us=%ld", format,
           access, channels, rate, soft_resample, latency_us);
  return 0;
}

long snd_pcm_writei(void*, const void*, unsigned long frames) {
  log_call("writei %ld", static_cast<long>(frames));
  return standin.fail_writes ? -EPIPE : static_cast<long>(frames);
}

int snd_pcm_recover(void*, int err, int silent) {
  log_call("recover %ld silent=%ld", err, silent);
  return 0;
}

int snd_pcm_wait(void*, int timeout_ms) {
  log_call("wait %ld", timeout_ms);
  return 1;
}

int snd_pcm_delay(void*, long* frames) {
  *frames = 0;
  return 0;
}

int snd_pcm_close(void*) {
  log_call("close");
  return 0;
}
}
