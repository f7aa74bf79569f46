#include "app/commands/bodies/capture.h"

namespace quarl::commands::bodies {

std::expected<void, std::string> capture_push(capture_commands::CaptureState& state,
                                              system_audio::SystemAudio& feed, Request request) {
  return capture_commands::capture_push(state, feed, request.payload);
}

system_audio::AudioStart system_audio_start(system_audio::SystemAudio&) {
  return {.capturing = false, .reason = std::string(system_audio::REFUSAL)};
}

void system_audio_stop(system_audio::SystemAudio& feed) { feed.stop(); }

system_audio::AudioStatus system_audio_status(system_audio::SystemAudio& feed) {
  // Designated initialisers run in order: capturing is read, then heard.
  return {.capturing = feed.capturing(), .heard = feed.heard()};
}

}  // namespace quarl::commands::bodies
