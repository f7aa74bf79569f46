/*
 * Turns getenv's null for an unset name into an empty string.
 */
#include "base/settings.h"

#include <cstdlib>

namespace quarl::base {

std::string system_environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace quarl::base
