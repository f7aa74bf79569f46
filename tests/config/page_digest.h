/*
 * Computes SHA-256 through OpenSSL and writes it as lowercase hex or padded base64, both built on
 * the one raw digest function.
 */
#pragma once
// Digests the page tests recompute independently of the generator.

#include <openssl/evp.h>

#include <array>
#include <string>
#include <string_view>

namespace quarl::config::testing {

inline std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

inline std::string sha256_hex(std::string_view bytes) {
  std::string s;
  for (unsigned char b : sha256(bytes)) {
    static const char* digits = "0123456789abcdef";
    // High half first, so the byte 0xaf becomes "af".
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::string sha256_base64(std::string_view bytes) {
  auto d = sha256(bytes);
  // 32 bytes encode to 11 groups of 4, which is 44 characters, and EVP_EncodeBlock adds a closing
  // null.
  unsigned char out[45];
  EVP_EncodeBlock(out, d.data(), static_cast<int>(d.size()));
  return reinterpret_cast<char*>(out);
}

}  // namespace quarl::config::testing
