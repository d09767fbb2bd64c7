// The POSIX tone service's part in the end of the process.
#pragma once

namespace talkbell::platform {

// Waits until the tone that is playing has reached the speaker, at most a
// little beyond its end; at once when nothing plays or the device is gone.
void finish_tones();

}  // namespace talkbell::platform
