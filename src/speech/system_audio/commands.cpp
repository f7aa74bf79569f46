#include "speech/system_audio/commands.h"

#include <string>

namespace quarl::system_audio {

AudioSupport system_audio_available() {
  return {.supported = false, .reason = std::string(REFUSAL)};
}

AudioStart system_audio_start(SystemAudio&) {
  return {.capturing = false, .reason = std::string(REFUSAL)};
}

void system_audio_stop(SystemAudio& feed) { feed.stop(); }

AudioStatus system_audio_status(SystemAudio& feed) {
  // Designated initialisers run in order: capturing is read, then heard.
  return {.capturing = feed.capturing(), .heard = feed.heard()};
}

}  // namespace quarl::system_audio
