#include "web/notion/settings.h"

#include <cstdlib>

#include "base/diag.h"
#include "models/model_downloads/settings.h"

namespace quarl::notion {

std::string system_environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

namespace {

std::string setting(const Environment& env, const char* name, std::string_view fallback) {
  std::string v = env(name);
  if (v.empty()) return std::string(fallback);
  if (model_downloads::usable_mirror_address(v)) return v;
  diag(std::string(name) +
       " is not an https address (nor http on a loopback host); the built-in value holds");
  return std::string(fallback);
}

}  // namespace

Settings read_settings(const Environment& env) {
  Settings s;
  s.api_base = setting(env, "QUARL_NOTION_API", API_BASE);
  if (!s.api_base.ends_with('/')) s.api_base += '/';
  std::string refresh = setting(env, "QUARL_NOTION_REFRESH", REFRESH_BASE);
  if (!refresh.empty()) {
    while (refresh.ends_with('/')) refresh.pop_back();
    s.refresh_url = refresh + std::string(REFRESH_PATH);
  }
  return s;
}

}  // namespace quarl::notion
