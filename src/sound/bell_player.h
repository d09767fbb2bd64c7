// The tones of one bell on one sound stream. A sound server can take
// seconds to start a new stream, so a stream per tone makes the tones of a
// bell late by different amounts, or drops them; a stream per bell pays that
// once and keeps its tones as far apart as the caller asked for them. The
// stream is opened at a bell's first tone, carries silence between its
// tones, and is closed once its last tone has played, so that nothing holds
// the device between bells.
//
// A sound server can also start late, die, stall or come back. Every step
// of a stream is bounded: a device that holds the bell up past the late
// limit or keeps failing is given up, the rest of that bell passes in
// silence, and the next bell opens a fresh stream. A bell plays within the
// late limit of its time, its tones evenly spaced, or not at all.
//
// The caller numbers its tones into bells and posts them (tone_queue.h); a
// player thread takes them and plays each bell through the ports below: a
// sound device (alsa_device.h), a clock and the posted tones.
#pragma once

#include <cstdint>

#include "sound/tone_queue.h"

namespace talkbell {

constexpr int bell_sample_rate = 48000;
constexpr int bell_chunk_frames = bell_sample_rate / 100;  // 10 ms a write
// Silence ahead of a bell's first tone, so that the stream is running when
// the tone begins.
constexpr int64_t bell_lead_in_us = 50000;
// Silence kept queued ahead of the device while a bell waits for its next
// tone, so that a player that wakes 100 ms late does not run a sound card's
// small buffer dry; every tone is placed as far behind its due time, which
// keeps the tones evenly spaced.
constexpr int64_t bell_queue_us = 150000;
// How late the player may take a posted tone and still start it in its place.
constexpr int64_t bell_pickup_margin_us = 40000;
// What the stream asks of the device's buffer: the lead-in and the queue,
// so that writing them starts the stream.
constexpr int64_t bell_device_buffer_us = bell_lead_in_us + bell_queue_us;
// How far a tone may be written ahead of the stream's clock, into the
// buffer of a device that takes samples faster than they play.
constexpr int64_t bell_write_ahead_us = 250000;
// How long a stream waits after a tone's end for a further tone of its bell.
// A bell pauses 1 s between its tones; bells are a minute apart.
constexpr int64_t bell_linger_us = 1500000;
// How late a bell may sound: every tone of it sounds within this of its due
// time, the lead-in and the queue included, or the bell is given up, the
// same whether its device starts late, holds its first fill, stalls or
// keeps stalling; a bell that cannot begin in time is not played. A late
// bell would be a wrong signal; a bell that plays in its time, late only by
// a short stall, is the right one.
constexpr int64_t bell_late_limit_us = 3000000;
// Failed writes in a row, each followed by a recovery, before the stream is
// given up: a recovery can report success on a connection that is gone.
constexpr int bell_write_failure_limit = 3;
// How long a device may hold what it has taken before it plays it: a
// sound server whose sink runs at a large latency holds up to 2 s.
constexpr int64_t bell_drain_limit_us = 2500000;

// The latest time at which a bell's last tone, ending at `last_end_us` by
// the caller's clock, can still be playing: the bell as late as it may be,
// and the device's hold on top.
int64_t bell_heard_by_us(int64_t last_end_us);

// What a bell is played through: a sound device that never makes its caller
// wait unasked, a clock, and the posted tones.
struct BellPorts {
  void* context;
  bool (*open)(void* context);  // mono, 16-bit, bell_sample_rate, bell_device_buffer_us
  // Takes up to `count` frames: the count taken, 0 when the device has no
  // room, or a negative error.
  long (*write)(void* context, const int16_t* samples, int count);
  bool (*recover)(void* context, long error);  // after a failed write: ready again
  // Waits up to `timeout_us` for room: 0 when there is room or the time has
  // passed, or a negative error.
  long (*wait)(void* context, int64_t timeout_us);
  long (*delay)(void* context);  // frames written and not yet played; negative: unknown, the whole buffer
  void (*close)(void* context);  // drops whatever the device still holds
  int64_t (*now_us)(void* context);
  void (*pause_us)(void* context, int64_t microseconds);
  bool (*next_tone)(void* context, ToneRequest* tone);  // a tone posted since; no waiting
  bool (*wait_tone)(void* context, ToneRequest* tone);  // waits for one: false to end the player
  bool (*ending)(void* context);  // the process is ending: close once the last tone has played
};

// Plays the posted tones, bell by bell, until `wait_tone` says to end.
void run_bell_player(const BellPorts& ports);

}  // namespace talkbell
