#pragma once
// AES-256-GCM on OpenSSL's EVP interface: sealing with a caller's nonce and
// associated data, and opening that refuses any changed byte.
//
// The sealed form is the ciphertext followed by the 16-byte tag; the nonce
// travels beside it, chosen by the caller (12 random bytes per message).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarl::crypto {

inline constexpr std::size_t AES_GCM_KEY_BYTES = 32;
inline constexpr std::size_t AES_GCM_NONCE_BYTES = 12;
inline constexpr std::size_t AES_GCM_TAG_BYTES = 16;

using AesKey = std::array<std::uint8_t, AES_GCM_KEY_BYTES>;
using AesNonce = std::array<std::uint8_t, AES_GCM_NONCE_BYTES>;

// Ciphertext + tag; none only when OpenSSL itself fails.
std::optional<std::string> aes_gcm_seal(const AesKey& key, const AesNonce& nonce,
                                        std::string_view associated, std::string_view plain);

// The plain text, or none when the tag does not match: a wrong key, another
// nonce or associated data, or any changed byte.
std::optional<std::string> aes_gcm_open(const AesKey& key, const AesNonce& nonce,
                                        std::string_view associated, std::string_view sealed);

}  // namespace quarl::crypto
