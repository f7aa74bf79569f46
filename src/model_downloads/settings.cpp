/*
 * Picks the two mirror addresses from an environment reader, keeping the built-in value when a
 * setting is empty or fails the address check.
 */
#include "model_downloads/settings.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "diag.h"

namespace quarl::model_downloads {

std::string system_environment(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as empty, which counts as no setting.
  return v ? v : "";
}

bool usable_mirror_address(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Without this, "localhost:1@host" would be cut at the colon and pass as localhost, though it
  // names another host.
  if (rest.find('@') != std::string_view::npos) return false;
  std::string_view host = rest;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
    return host == "[::1]";
  }
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  in_addr a{};
  if (inet_pton(AF_INET, std::string(host).c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

namespace {

std::string setting(const Environment& env, const char* name, std::string_view fallback) {
  std::string v = env(name);
  if (v.empty()) return std::string(fallback);
  if (usable_mirror_address(v)) return v;
  diag(std::string(name) + " is not an https address (nor http on a loopback host); "
            "the built-in value holds");
  return std::string(fallback);
}

}  // namespace

FixedMirrors fixed_mirrors(const Environment& env) {
  return {setting(env, "QUARL_MODEL_SERVER", kModelServer),
          setting(env, "QUARL_SPEECH_MODEL_HUB", kSpeechModelHub)};
}

}  // namespace quarl::model_downloads
