/*
 * Shortens outside text for messages by counting characters, not bytes.
 */
#include "base/echo.h"

namespace quarl::base {

std::string_view echo_head(std::string_view value) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const bool continues = (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80;
    if (continues) continue;
    // Tested only where character 201 starts, so exactly 200 two-byte characters return whole, all
    // 400 bytes.
    if (characters == ECHO_LIMIT) return value.substr(0, i);
    ++characters;
  }
  return value;
}

std::string echoed(std::string_view value) {
  const std::string_view head = echo_head(value);
  std::string out(head);
  // The head is a prefix, so shorter means cut.
  if (head.size() < value.size()) out += ECHO_CUT;
  return out;
}

}  // namespace quarl::base
