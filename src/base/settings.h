#pragma once
// The settings read from the environment (QUARL_MODEL_SERVER, QUARL_NOTION_API,
// ...; the README lists them). Every reader takes an Environment, handed in,
// whose real one is system_environment: tests give a table of their own
// instead of changing the process's environment. Those that name a server's
// base address are read through url/base_address.h.

#include <functional>
#include <string>

namespace quarl::base {

// Reads an environment variable; empty when unset.
using Environment = std::function<std::string(const char* name)>;
std::string system_environment(const char* name);

}  // namespace quarl::base
