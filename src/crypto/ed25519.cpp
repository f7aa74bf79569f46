/*
 * Checks a signature by wrapping the raw public key in an OpenSSL key object and verifying the
 * whole message in one call; every failure on the way ends in false.
 */
#include "crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace quarl::crypto {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on the early returns too.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Ed25519 hashes inside the scheme, so the digest is null: the pure form.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The result must be compared with 1: a mismatch gives 0, but other errors can give a negative
  // number, which a plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message),
                          message.size()) == 1;
}

}  // namespace quarl::crypto
