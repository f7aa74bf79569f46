#pragma once
// The settings that name a server by its base address (QUARL_MODEL_SERVER,
// QUARL_NOTION_API, ...; the README lists them), and the one rule such an
// address must meet.

#include <string>
#include <string_view>

#include "base/settings.h"

namespace quarl::url {

// Whether `url` may name a server's base address: https, or plain http on
// 127.0.0.0/8, [::1] or localhost, so a test server can stand in.
bool usable_base_address(std::string_view url);

// The setting `name` when it is a usable base address; `fallback` when it
// is unset or empty, and when it is not usable (with a diagnostic naming
// the setting, never its value).
std::string address_setting(const base::Environment& env, const char* name,
                            std::string_view fallback);

// As address_setting, for a service whose client speaks https alone: a
// plain http value is refused too, even on a loopback host (a test stands
// in with an https server instead).
std::string https_setting(const base::Environment& env, const char* name,
                          std::string_view fallback);

}  // namespace quarl::url
