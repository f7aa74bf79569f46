/*
 * Builds the proxy's settings from the environment, adjusting slashes so that later joins work.
 */
#include "web/notion/settings.h"

#include "url/base_address.h"

namespace quarl::notion {

Settings read_settings(const base::Environment& env) {
  Settings s;
  s.api_base = url::https_setting(env, "QUARL_NOTION_API", API_BASE);
  // address refuses a base whose written-back form doesn't end in a slash.
  if (!s.api_base.ends_with('/')) s.api_base += '/';
  std::string refresh = url::https_setting(env, "QUARL_NOTION_REFRESH", REFRESH_BASE);
  if (!refresh.empty()) {
    while (refresh.ends_with('/')) refresh.pop_back();
    s.refresh_url = refresh + std::string(REFRESH_PATH);
  }
  return s;
}

}  // namespace quarl::notion
