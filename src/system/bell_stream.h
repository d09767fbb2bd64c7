// The tones of one bell on one sound stream. A sound server can take
// seconds to start a new stream, so a stream per tone makes the tones of a
// bell late by different amounts, or drops them; a stream per bell pays that
// once and keeps its tones as far apart as the caller asked for them. The
// stream is opened at a bell's first tone, carries silence between its
// tones, and is closed soon after the last one, so that nothing holds the
// device between bells.
//
// The caller numbers its tones into bells and posts them; a player thread
// takes them and plays each bell through the ports below, which the
// platform gives it (a sound device, a clock and the posted tones).
#pragma once

#include <cstdint>

namespace talkbell {

constexpr int bell_sample_rate = 48000;
constexpr int bell_chunk_frames = bell_sample_rate / 100;  // 10 ms a write
// Silence ahead of a bell's first tone, so that the stream is running when
// the tone begins; also how far the stream may run ahead of the clock.
constexpr int64_t bell_lead_in_us = 50000;
// How far a tone may be written ahead of the stream's clock, into the
// buffer of a device that takes samples faster than they play.
constexpr int64_t bell_write_ahead_us = 250000;
// How long a stream waits after a tone's end for a further tone of its bell.
// A bell pauses 1 s between its tones; bells are a minute apart.
constexpr int64_t bell_linger_us = 1500000;
constexpr int tone_queue_capacity = 8;  // a bell has at most 6 tones

struct ToneRequest {
  int64_t due_us;  // when the caller asked for it, on a monotonic clock
  int32_t frequency;
  int32_t duration;  // milliseconds
  uint32_t bell;     // the tones of one bell share the number
};

// The caller's side: a tone that follows the end of the tone before within
// the linger belongs to the same bell.
struct BellCounter {
  uint32_t bell;
  int64_t last_end_us;
  bool started;
};

ToneRequest number_tone(BellCounter& counter, int64_t now_us, int32_t frequency, int32_t duration);

// Tones posted and not yet taken, oldest first. A tone of a new bell drops
// the untaken tones of the bell before: a bell that cannot be played before
// the next has begun is not played at all.
struct ToneQueue {
  ToneRequest tones[tone_queue_capacity];
  int first;
  int count;
};

void post_tone(ToneQueue& queue, const ToneRequest& tone);
bool take_tone(ToneQueue& queue, ToneRequest* tone);

// What a bell is played through. `write` returns when the device has taken
// every sample, which a sound server paces as the samples play.
struct BellPorts {
  void* context;
  bool (*open)(void* context);  // mono, 16-bit, bell_sample_rate
  bool (*write)(void* context, const int16_t* samples, int count);
  void (*close)(void* context);  // after the samples written have played
  int64_t (*now_us)(void* context);
  void (*pause_us)(void* context, int64_t microseconds);
  bool (*next_tone)(void* context, ToneRequest* tone);  // a tone posted since; no waiting
};

// Plays the bell that `first` begins, on a stream of its own, and closes
// the stream once the linger has passed without a further tone of the
// bell. Returns true when a tone of a later bell ended the stream instead;
// that tone is then in `later`, for the next call.
bool play_bell(const BellPorts& ports, const ToneRequest& first, ToneRequest* later);

}  // namespace talkbell
