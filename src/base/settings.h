#pragma once
// The settings read from the environment (QUARL_MODEL_SERVER, QUARL_NOTION_API,
// ...; the README lists them). Every reader takes an Environment, handed in,
// whose real one is system_environment: tests give a table of their own
// instead of changing the process's environment.

#include <functional>
#include <string>
#include <string_view>

namespace quarl::base {

// Reads an environment variable; empty when unset.
using Environment = std::function<std::string(const char* name)>;
std::string system_environment(const char* name);

// Whether `url` may name a server's base address: https, or plain http on
// 127.0.0.0/8, [::1] or localhost, so a test server can stand in.
bool usable_base_address(std::string_view url);

// The setting `name` when it is a usable base address; `fallback` when it
// is unset or empty, and when it is not usable (with a diagnostic naming
// the setting, never its value).
std::string address_setting(const Environment& env, const char* name, std::string_view fallback);

// As address_setting, for a service whose client speaks https alone: a
// plain http value is refused too, even on a loopback host (a test stands
// in with an https server instead).
std::string https_setting(const Environment& env, const char* name, std::string_view fallback);

}  // namespace quarl::base
