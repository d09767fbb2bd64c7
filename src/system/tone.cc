#include "system/tone.h"

#include "system/platform.h"

namespace talkbell {

void tone(const int32_t& frequency, const int32_t& duration) {
  platform::sound_tone(frequency, duration);
}

}  // namespace talkbell
