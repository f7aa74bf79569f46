/*
 * Hashes bytes through one OpenSSL context that is always left ready for input: construction and
 * finish() both end in reset(), so update() may follow either.
 */
#include "crypto/sha256.h"

#include <openssl/evp.h>

#include <new>

#include "base/hex.h"

namespace quarl::crypto {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  // Finalising ends the context's run, so the reset must come before the next update.
  EVP_DigestFinal_ex(ctx_, d.data(), &n);
  reset();
  return d;
}

Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) { return base::to_hex(sha256(bytes)); }

}  // namespace quarl::crypto
