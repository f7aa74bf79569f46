/*
 * Writes bytes as lower-case hexadecimal text through one digit table, and hashes bytes into a
 * fixed 16-digit value.
 */
#include "base/hex.h"

namespace quarl::base {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += HEX_DIGITS[b >> 4];
    out += HEX_DIGITS[b & 0x0f];
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string fnv1a_hex(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  std::string text(16, '0');
  // Filled from the end, as the lowest nibble comes off first: h = 0x2a would give fourteen zeros,
  // then "2a".
  for (std::size_t i = 16; i-- > 0; h >>= 4) text[i] = HEX_DIGITS[h & 0xf];
  return text;
}

}  // namespace quarl::base
