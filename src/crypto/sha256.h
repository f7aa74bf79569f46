#pragma once
// SHA-256 on OpenSSL's EVP, one-shot and streaming.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quarl::crypto {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given since the start or the last reset; the
  // state is empty again afterwards.
  Digest finish();
  void reset();

 private:
  evp_md_ctx_st* ctx_;
};

Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quarl::crypto
