#include "sound/bell_player.h"

#include <algorithm>
#include <iterator>

#include "sound/square_wave.h"

namespace talkbell {

namespace {
constexpr int64_t microseconds_per_second = 1000000;
constexpr int64_t microseconds_per_ms = 1000;
// A device that says it has room and then takes nothing is asked again
// only after this pause, so that the player never spins.
constexpr int64_t bell_retry_pause_us = 5000;

int64_t frames_in(int64_t microseconds) { return microseconds * bell_sample_rate / microseconds_per_second; }
int64_t microseconds_of(int64_t frames) { return frames * microseconds_per_second / bell_sample_rate; }

enum class BellEnd { played, later_bell, given_up };

// Each tone of a bell starts as far from the first as the caller asked for
// them apart, however late the device took the stream's first samples: the
// stream's own clock is the caller's, counted from the first tone, behind
// it by the lead-in and the queue.
struct BellStream {
  const BellPorts& ports;
  int64_t first_due_us;
  int64_t frames;  // written so far
  int failures;    // failed writes in a row
  int64_t last_end_frame;
  int64_t last_end_us;  // when the last tone ended, by the caller's clock
  int16_t chunk[bell_chunk_frames];
};

int64_t now_of(const BellStream& stream) { return stream.ports.now_us(stream.ports.context); }

int64_t frame_of(const BellStream& stream, int64_t due_us) {
  return frames_in(bell_lead_in_us + bell_queue_us) + frames_in(due_us - stream.first_due_us);
}

int64_t room(const BellStream& stream) { return frame_of(stream, now_of(stream)) - stream.frames; }

void pause_frames(const BellStream& stream, int64_t frames) {
  stream.ports.pause_us(stream.ports.context, microseconds_of(frames) + 1);
}

// The latest time at which the stream can write its next frame and still
// have it sound within the late limit of its due time: its place, less the
// lead-in and the queue. The frame sounds once the device has played what
// it holds ahead of it, which is at most what was written before it, up to
// the buffer the stream asks for. A device that holds its first fill and
// one that takes nothing are thus given up alike, once the bell's first
// tone could no longer sound in time; a healthy device never reaches it.
int64_t late_deadline(const BellStream& stream) {
  int64_t due_us = stream.first_due_us + microseconds_of(stream.frames) - (bell_lead_in_us + bell_queue_us);
  int64_t held_ahead_us = std::min(microseconds_of(stream.frames), bell_device_buffer_us);
  return due_us + bell_late_limit_us - held_ahead_us;
}

bool past_late_limit(const BellStream& stream) { return now_of(stream) >= late_deadline(stream); }

// Hands the samples to the device, waiting for room while it plays. A
// device that keeps the stream from its place past the late limit, or keeps
// failing after its recoveries, is given up.
bool write_frames(BellStream& stream, const int16_t* samples, int count) {
  const BellPorts& ports = stream.ports;
  bool said_ready = false;
  while (count > 0) {
    long taken = ports.write(ports.context, samples, count);
    if (taken > 0) {
      samples += taken;
      count -= static_cast<int>(taken);
      stream.frames += taken;
      stream.failures = 0;
      said_ready = false;
      continue;
    }
    if (taken == 0) {
      int64_t left = late_deadline(stream) - now_of(stream);
      if (left <= 0) return false;
      if (said_ready) ports.pause_us(ports.context, std::min(left, bell_retry_pause_us));
      taken = ports.wait(ports.context, left);
      said_ready = taken == 0;
      if (taken == 0) continue;
    }
    if (++stream.failures >= bell_write_failure_limit || !ports.recover(ports.context, taken)) return false;
  }
  return true;
}

// A device that takes samples faster than they play, such as a file, is
// held to the stream's clock; a sound device holds the writer itself, as it
// plays, with its buffer kept full.
bool write_chunk(BellStream& stream, int count) {
  for (int64_t short_by; (short_by = count - room(stream) - frames_in(bell_write_ahead_us)) > 0;)
    pause_frames(stream, short_by);
  return write_frames(stream, stream.chunk, count);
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

// Silence while the bell waits for a further tone: the queue kept ahead of
// the device, short of the place of a tone posted now.
bool write_waiting_silence(BellStream& stream) {
  int64_t target = frame_of(stream, now_of(stream)) - frames_in(bell_pickup_margin_us);
  int64_t short_by = stream.frames + bell_chunk_frames - target;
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
  stream.last_end_frame = stream.frames;
  stream.last_end_us = tone.due_us + int64_t{tone.duration} * microseconds_per_ms;
  return true;
}

// A stream closes once the linger has passed with no further tone, or at
// once when the process is ending, and then only when the device has played
// the last tone or can no longer be playing it.
bool time_to_close(const BellStream& stream) {
  const BellPorts& ports = stream.ports;
  bool lingered = stream.frames >= stream.last_end_frame + frames_in(bell_linger_us);
  if (!lingered && !ports.ending(ports.context)) return false;
  long held = ports.delay(ports.context);
  // A device that cannot say what it holds may hold its whole buffer.
  if (held < 0) held = frames_in(bell_device_buffer_us);
  bool played = stream.frames - held >= stream.last_end_frame;
  return played || now_of(stream) >= bell_heard_by_us(stream.last_end_us);
}

// Plays the bell that `first` begins, on a stream of its own. When a tone
// of a later bell ends the stream, that tone is left in `later`.
BellEnd play_bell(const BellPorts& ports, const ToneRequest& first, ToneRequest* later) {
  BellStream stream{ports, first.due_us, 0, 0, 0, 0, {}};
  if (past_late_limit(stream) || !ports.open(ports.context)) return BellEnd::given_up;
  ToneRequest tone = first;
  bool tone_due = true;
  BellEnd end = past_late_limit(stream) ? BellEnd::given_up : BellEnd::played;  // an open can take long
  while (end == BellEnd::played) {
    if (tone_due) {
      if (!write_silence_to(stream, frame_of(stream, tone.due_us)) || !write_tone(stream, tone))
        end = BellEnd::given_up;
      tone_due = false;
    } else if (ports.next_tone(ports.context, &tone)) {
      tone_due = tone.bell == first.bell;
      if (!tone_due) {
        *later = tone;
        end = BellEnd::later_bell;
      }
    } else if (time_to_close(stream)) {
      break;
    } else if (!write_waiting_silence(stream)) {
      end = BellEnd::given_up;
    }
  }
  ports.close(ports.context);
  return end;
}
}  // namespace

int64_t bell_heard_by_us(int64_t last_end_us) { return last_end_us + bell_late_limit_us + bell_drain_limit_us; }

// The rest of a bell that was given up passes in silence.
void run_bell_player(const BellPorts& ports) {
  ToneRequest tone;
  uint32_t given_up_bell = 0;  // none: bells are numbered from 1
  bool have_tone = ports.wait_tone(ports.context, &tone);
  while (have_tone) {
    if (tone.bell == given_up_bell) {
      have_tone = ports.wait_tone(ports.context, &tone);
      continue;
    }
    uint32_t bell = tone.bell;
    BellEnd end = play_bell(ports, tone, &tone);
    given_up_bell = end == BellEnd::given_up ? bell : 0;
    if (end != BellEnd::later_bell) have_tone = ports.wait_tone(ports.context, &tone);
  }
}

}  // namespace talkbell
