#pragma once
// Bytes written as hexadecimal text, and hexadecimal digits read back.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarl::base {

// The digits of 0 to 15, indexed by their value.
inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
inline constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// FNV-1a of the bytes, 64 bits, as 16 lower-case hexadecimal digits: a
// quick check that bytes are still the ones seen before, never a defence
// against someone who would forge them.
std::string fnv1a_hex(std::string_view bytes);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }

}  // namespace quarl::base
