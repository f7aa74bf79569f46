#pragma once
// The four computer-sound commands. This platform cannot record the
// computer's sound: they answer so, and only the feed's own flags move.

#include "speech/system_audio/replies.h"
#include "speech/system_audio/state.h"

namespace quarl::system_audio {

// Not supported, with the refusal.
AudioSupport system_audio_available();
// The refusal, and the feed is not touched.
AudioStart system_audio_start(SystemAudio& feed);
// Resets the feed; `heard` stays.
void system_audio_stop(SystemAudio& feed);
// The two flags, each read under its own hold of the feed's lock.
AudioStatus system_audio_status(SystemAudio& feed);

}  // namespace quarl::system_audio
