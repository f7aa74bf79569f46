#pragma once
// The two fixed model mirrors, from the settings QUARL_MODEL_SERVER and
// QUARL_SPEECH_MODEL_HUB (see the README). A value must be an https
// address, or a plain http one on a loopback host so a test server can
// stand in; any other value is ignored and the compiled-in default holds.

#include <string>
#include <string_view>

#include "base/settings.h"

namespace quarl::model_downloads {

inline constexpr std::string_view SPEECH_MODEL_HUB =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
// No model server is run for this program: the built-in value is empty.
inline constexpr std::string_view MODEL_SERVER = "";

// Read once as the application starts, and kept as a state from then on.
struct FixedMirrors {
  std::string model_server;
  std::string speech_model_hub;
};
FixedMirrors fixed_mirrors(const base::Environment& env);

}  // namespace quarl::model_downloads
