#pragma once
// Random version-4 UUIDs from the kernel's cryptographic random source.

#include <array>
#include <cstdint>
#include <string>

namespace quarl::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// 16 random bytes with the version (4) and variant (10xx) bits set.
Bytes new_v4();
// 32 lower-case hexadecimal digits, no hyphens.
std::string simple(const Bytes& u);
// 8-4-4-4-12 lower-case hexadecimal digits.
std::string hyphenated(const Bytes& u);

}  // namespace quarl::uuid
