/*
 * Sends each tone either to the speaker ports or to the platform's tone service, depending on the
 * pointer run_tone_path_test stored; while that is null, the service is used.
 */
#include "system/tone.h"

#include "system/platform.h"
#include "system/speaker.h"

namespace talkbell {

namespace {
struct TonePath {
  const SpeakerPorts* direct_speaker;  // set: the speaker is programmed directly
};

TonePath tone_path;
}  // namespace

void run_tone_path_test() { tone_path.direct_speaker = platform::speaker_ports(); }

void begin_bell(int32_t bell) { platform::bell_begins(bell); }

void tone(const int32_t& frequency, const int32_t& duration) {
  if (tone_path.direct_speaker)
    speaker_tone(*tone_path.direct_speaker, frequency, duration);
  else
    platform::sound_tone(frequency, duration);
}

}  // namespace talkbell
