#pragma once
// The two fixed model mirrors, from the settings QUARL_MODEL_SERVER and
// QUARL_SPEECH_MODEL_HUB (see the README). A value must be an https
// address, or a plain http one on a loopback host so a test server can
// stand in; any other value is ignored and the compiled-in default holds.

#include <functional>
#include <string>
#include <string_view>

namespace quarl::model_downloads {

inline constexpr std::string_view SPEECH_MODEL_HUB =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
// No model server is run for this program: the built-in value is empty.
inline constexpr std::string_view MODEL_SERVER = "";

// Reads an environment variable; empty when unset.
using Environment = std::function<std::string(const char* name)>;
std::string system_environment(const char* name);

// Whether `url` may name a mirror: https, or http on 127.0.0.0/8, [::1] or
// localhost.
bool usable_mirror_address(std::string_view url);

struct FixedMirrors {
  std::string model_server;
  std::string speech_model_hub;
};
FixedMirrors fixed_mirrors(const Environment& env = system_environment);

}  // namespace quarl::model_downloads
