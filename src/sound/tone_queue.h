// The tones that the caller rings, numbered into bells and queued for the
// player. The caller's thread numbers and posts them; the player takes them
// (see bell_player.h).
#pragma once

#include <cstdint>

namespace talkbell {

// A tone that begins within this time of the previous tone's end, by the
// caller's clock, belongs to the same bell: a bell pauses 1 s between its
// tones, so its caller may run 4 s late; bells are a minute apart.
constexpr int64_t bell_gap_limit_us = 5000000;
constexpr int tone_queue_capacity = 8;  // a bell has at most 6 tones

struct ToneRequest {
  int64_t due_us;  // when the caller asked for it, on a monotonic clock
  int32_t frequency;
  int32_t duration;  // milliseconds
  uint32_t bell;     // the tones of one bell share the number
};

// The caller's side: numbers each tone into its bell.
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

}  // namespace talkbell
