// A stand-in for the sound library, for the end-to-end suites: the program
// loads it by name from LD_LIBRARY_PATH in place of ALSA's. It takes every
// sample at once, as ALSA's null device does, and writes each call the
// program makes, with its arguments, as a line of the file named by
// TALKBELL_ALSA_LOG. TALKBELL_ALSA_FAULT makes it fail as a sound server
// does: "fail-writes", every write fails with a broken pipe while every
// recovery reports success, as a plugin does once its server has died;
// "stall", the stream takes its first fill and then nothing, and a wait for
// room runs out its timeout (at most a few seconds, so that a test of an
// unbounded wait ends), as a stopped server does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
struct Standin {
  bool started;
  FILE* log;
  bool fail_writes;
  bool stall;
  long taken;  // frames taken since the stream opened
};

constexpr long stall_fill_frames = 9600;  // what the stream asks of the buffer
constexpr int longest_wait_ms = 5000;

Standin standin;
int pcm_handle;  // the one handle the stand-in gives out

void log_call(const char* format, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  if (!standin.started) {
    standin.started = true;
    const char* path = std::getenv("TALKBELL_ALSA_LOG");
    standin.log = path ? std::fopen(path, "a") : nullptr;
    const char* fault = std::getenv("TALKBELL_ALSA_FAULT");
    standin.fail_writes = fault && std::strcmp(fault, "fail-writes") == 0;
    standin.stall = fault && std::strcmp(fault, "stall") == 0;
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
  standin.taken = 0;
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
  if (standin.fail_writes) return -EPIPE;
  long taken = static_cast<long>(frames);
  if (standin.stall && standin.taken + taken > stall_fill_frames) taken = stall_fill_frames - standin.taken;
  standin.taken += taken;
  return taken > 0 ? taken : -EAGAIN;
}

int snd_pcm_recover(void*, int err, int silent) {
  log_call("recover %ld silent=%ld", err, silent);
  return 0;
}

int snd_pcm_wait(void*, int timeout_ms) {
  log_call("wait %ld", timeout_ms);
  if (!standin.stall) return 1;
  int ms = timeout_ms < 0 || timeout_ms > longest_wait_ms ? longest_wait_ms : timeout_ms;
  timespec pause{ms / 1000, ms % 1000 * 1000000L};
  nanosleep(&pause, nullptr);
  return 0;
}

#ifdef STANDIN_WITHOUT_DELAY
// A library that is not the one the program looks for: it lacks a call, and
// says when it is loaded.
__attribute__((constructor)) void say_loaded() { log_call("loaded"); }
#else
int snd_pcm_delay(void*, long* frames) {
  *frames = 0;
  return 0;
}
#endif

int snd_pcm_close(void*) {
  log_call("close");
  return 0;
}
}
