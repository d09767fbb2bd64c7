/*
 * Groups tones into bells by the pause before them and keeps those of one bell in a ring, where a
 * slot is found by counting on from `first`, modulo the capacity.
 */
#include "sound/tone_queue.h"

namespace talkbell {

namespace {
constexpr int64_t microseconds_per_ms = 1000;
}

ToneRequest number_tone(BellCounter& counter, int64_t now_us, int32_t frequency, int32_t duration) {
  // A tone asked for 4 s after the last one's end keeps the bell number; past 5 s it takes the
  // next.
  if (!counter.started || now_us - counter.last_end_us > bell_gap_limit_us) ++counter.bell;
  counter.started = true;
  counter.last_end_us = now_us + int64_t{duration} * microseconds_per_ms;
  return {now_us, frequency, duration, counter.bell};
}

void post_tone(ToneQueue& queue, const ToneRequest& tone) {
  // Looking at the oldest is enough, since the queued tones all share one bell.
  if (queue.count > 0 && queue.tones[queue.first].bell != tone.bell) queue.count = 0;
  if (queue.count == tone_queue_capacity) {  // the caller never asks for so many; keep the newest
    queue.first = (queue.first + 1) % tone_queue_capacity;
    --queue.count;
  }
  queue.tones[(queue.first + queue.count) % tone_queue_capacity] = tone;
  ++queue.count;
}

bool take_tone(ToneQueue& queue, ToneRequest* tone) {
  if (queue.count == 0) return false;
  *tone = queue.tones[queue.first];
  queue.first = (queue.first + 1) % tone_queue_capacity;
  --queue.count;
  return true;
}

}  // namespace talkbell
