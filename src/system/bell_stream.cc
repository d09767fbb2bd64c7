#include "system/bell_stream.h"

#include <algorithm>
#include <iterator>

#include "system/square_wave.h"

namespace talkbell {

namespace {
constexpr int64_t microseconds_per_second = 1000000;
constexpr int64_t microseconds_per_ms = 1000;

int64_t frames_in(int64_t microseconds) { return microseconds * bell_sample_rate / microseconds_per_second; }

// Each tone of a bell starts as far from the first as the caller asked for
// them apart, however late the device took the stream's first samples: the
// stream's own clock is the caller's, counted from the first tone, ahead by
// the lead-in.
struct BellStream {
  const BellPorts& ports;
  int64_t first_due_us;
  int64_t frames;  // written so far
  int16_t chunk[bell_chunk_frames];
};

int64_t frame_of(const BellStream& stream, int64_t due_us) {
  return frames_in(bell_lead_in_us) + frames_in(due_us - stream.first_due_us);
}

int64_t room(const BellStream& stream) {
  return frame_of(stream, stream.ports.now_us(stream.ports.context)) - stream.frames;
}

void pause_frames(const BellStream& stream, int64_t frames) {
  stream.ports.pause_us(stream.ports.context, frames * microseconds_per_second / bell_sample_rate + 1);
}

// A device that takes samples faster than they play, such as a file, is
// held to the stream's clock; a sound device holds the writer itself, as it
// plays, with its buffer kept full.
bool write_chunk(BellStream& stream, int count) {
  for (int64_t short_by; (short_by = count - room(stream) - frames_in(bell_write_ahead_us)) > 0;)
    pause_frames(stream, short_by);
  if (!stream.ports.write(stream.ports.context, stream.chunk, count)) return false;
  stream.frames += count;
  return true;
}

void clear_chunk(BellStream& stream) {
  std::fill(std::begin(stream.chunk), std::end(stream.chunk), int16_t{0});
}

bool write_silence_to(BellStream& stream, int64_t frame) {
  clear_chunk(stream);
  while (stream.frames < frame)
    if (!write_chunk(stream, static_cast<int>(std::min<int64_t>(bell_chunk_frames, frame - stream.frames))))
      return false;
  return true;
}

// Silence while the bell waits for a further tone, never written beyond the
// stream's clock, so that a tone posted now still has its place ahead.
bool write_waiting_silence(BellStream& stream) {
  int64_t short_by = bell_chunk_frames - room(stream);
  if (short_by > 0) {
    pause_frames(stream, short_by);
    return true;
  }
  clear_chunk(stream);
  return write_chunk(stream, bell_chunk_frames);
}

bool write_tone(BellStream& stream, const ToneRequest& tone) {
  SquareWave wave = start_square_wave(tone.frequency, tone.duration, bell_sample_rate);
  for (int count; (count = next_samples(wave, stream.chunk, bell_chunk_frames)) > 0;)
    if (!write_chunk(stream, count)) return false;
  return true;
}
}  // namespace

ToneRequest number_tone(BellCounter& counter, int64_t now_us, int32_t frequency, int32_t duration) {
  if (!counter.started || now_us - counter.last_end_us > bell_linger_us) ++counter.bell;
  counter.started = true;
  counter.last_end_us = now_us + int64_t{duration} * microseconds_per_ms;
  return {now_us, frequency, duration, counter.bell};
}

void post_tone(ToneQueue& queue, const ToneRequest& tone) {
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

bool play_bell(const BellPorts& ports, const ToneRequest& first, ToneRequest* later) {
  if (!ports.open(ports.context)) return false;
  BellStream stream{ports, first.due_us, 0, {}};
  ToneRequest tone = first;
  bool tone_due = true;
  bool later_bell = false;
  bool writing = true;
  int64_t last_end = 0;
  while (writing) {
    if (tone_due) {
      writing = write_silence_to(stream, frame_of(stream, tone.due_us)) && write_tone(stream, tone);
      last_end = stream.frames;
      tone_due = false;
    } else if (ports.next_tone(ports.context, &tone)) {
      later_bell = tone.bell != first.bell;
      if (later_bell) {
        *later = tone;
        break;
      }
      tone_due = true;
    } else if (stream.frames >= last_end + frames_in(bell_linger_us)) {
      break;
    } else {
      writing = write_waiting_silence(stream);
    }
  }
  ports.close(ports.context);
  return later_bell;
}

}  // namespace talkbell
