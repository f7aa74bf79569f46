/*
 * Accepts an id by its length and then byte by byte; '.' and '/' are refused, so "../x" fails.
 */
#include "base/plain_id.h"

namespace quarl::base {

bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quarl::base
