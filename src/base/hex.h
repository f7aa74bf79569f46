#pragma once
// Bytes written as hexadecimal text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarl::base {

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

}  // namespace quarl::base
