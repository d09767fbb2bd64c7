/*
 * Keeps the caller's time and the sound apart: play_tone numbers a tone, posts it and sleeps out
 * its duration, while a detached thread plays what was posted. The two meet in `player`, where the
 * queue and two flags are guarded by `lock` and the rest belongs to the calling thread, so
 * play_tone and finish_tones must be called from one thread. The player thread reaches the queue,
 * the clock and ALSA through the table of ports handed to run_bell_player.
 */
#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "sound/alsa_device.h"
#include "sound/bell_player.h"
#include "sound/player_thread.h"
#include "sound/tone_queue.h"

namespace talkbell {

namespace {
constexpr int64_t microseconds_per_second = 1000000;
constexpr int64_t nanoseconds_per_us = 1000;
constexpr int64_t microseconds_per_ms = 1000;
constexpr int64_t finish_poll_us = 10000;

struct Player {
  bool started;  // the thread has been made, or could not be
  bool running;
  BellCounter counter;  // the caller's alone; it knows when the last tone ends
  ToneQueue posted;     // guarded by `lock`
  bool idle;            // guarded: waiting, with every tone taken played
  bool ending;          // guarded: the process is ending
};

Player player;
// Statically initialised, with nothing to destroy at exit while the player
// waits on them.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t tone_posted = PTHREAD_COND_INITIALIZER;

int64_t monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * microseconds_per_second + now.tv_nsec / nanoseconds_per_us;
}

// A relative pause, read against the clock again as it ends: an absolute
// one on the monotonic clock is not moved with a test's fake clock.
void pause_until(int64_t deadline_us) {
  // nanosleep may return early on a signal, so the time left is worked out afresh until none
  // remains; 1,500,000 us left becomes 1 s and 500,000,000 ns.
  for (int64_t left; (left = deadline_us - monotonic_us()) > 0;) {
    timespec pause{static_cast<time_t>(left / microseconds_per_second),
                   static_cast<long>(left % microseconds_per_second * nanoseconds_per_us)};
    nanosleep(&pause, nullptr);
  }
}

bool open_stream(void*) { return alsa::open_device(); }
long write_stream(void*, const int16_t* samples, int count) { return alsa::write_device(samples, count); }
bool recover_stream(void*, long error) { return alsa::recover_device(error); }
long wait_for_room(void*, int64_t timeout_us) { return alsa::wait_for_room(timeout_us); }
long stream_delay(void*) { return alsa::device_delay(); }
void close_stream(void*) { alsa::close_device(); }
int64_t now_us(void*) { return monotonic_us(); }
void pause_us(void*, int64_t microseconds) { pause_until(monotonic_us() + microseconds); }

bool next_tone(void*, ToneRequest* tone) {
  pthread_mutex_lock(&lock);
  bool taken = take_tone(player.posted, tone);
  pthread_mutex_unlock(&lock);
  return taken;
}

bool wait_tone(void*, ToneRequest* tone) {
  pthread_mutex_lock(&lock);
  // A wakeup may come with the queue empty, so the queue is tried again; pthread_cond_wait lets go
  // of the lock while it sleeps, which lets post in.
  while (!take_tone(player.posted, tone)) {
    player.idle = true;
    pthread_cond_wait(&tone_posted, &lock);
  }
  player.idle = false;
  pthread_mutex_unlock(&lock);
  return true;
}

// The flag comes by reference so that it is read under the lock, not copied before the lock is
// taken.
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

bool start_player() {
  if (player.started) return player.running;
  // Set before the attempt, so a failed start is not tried again at the next tone.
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
  // Cleared here and not left to the woken thread: finish_tones could otherwise run first, see
  // idle still true and return with this tone unplayed.
  player.idle = false;
  pthread_cond_signal(&tone_posted);
  pthread_mutex_unlock(&lock);
}
}  // namespace

void play_tone(int32_t frequency, int32_t duration) {
  if (duration <= 0) return;
  int64_t now = monotonic_us();
  // A pitch of half the sample rate or more cannot be sampled; such a tone is not posted but still
  // takes its time.
  bool audible = frequency > 0 && frequency < bell_sample_rate / 2;
  if (audible && start_player()) post(number_tone(player.counter, now, frequency, duration));
  pause_until(now + int64_t{duration} * microseconds_per_ms);
}

void finish_tones() {
  if (!player.running) return;
  pthread_mutex_lock(&lock);
  player.ending = true;
  pthread_mutex_unlock(&lock);
  int64_t deadline = bell_heard_by_us(player.counter.last_end_us);
  while (!read_guarded(player.idle) && monotonic_us() < deadline) pause_until(monotonic_us() + finish_poll_us);
}

}  // namespace talkbell
