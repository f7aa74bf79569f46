/*
 * Makes an Ed25519 key pair through OpenSSL and signs with it. The constructor fills both the
 * private handle and the raw public key or throws, and sign() joins its two parts before handing
 * them to sign_raw().
 */
#include "support/signing_key.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "crypto/base64/base64.h"

namespace quarl::testing {

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!impl_->key) throw std::runtime_error("OpenSSL made no Ed25519 key");
  std::size_t n = 32;
  public_key_.resize(n);
  if (EVP_PKEY_get_raw_public_key(impl_->key, reinterpret_cast<unsigned char*>(public_key_.data()),
                                  &n) != 1 ||
      n != 32)
    throw std::runtime_error("OpenSSL gave no raw public key");
}

// Defaulted here, where Impl is complete, because unique_ptr needs its destructor.
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::string SigningKey::public_base64() const { return base64::encode(public_key_); }

std::string SigningKey::sign_raw(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t n = signature.size();
  // Ed25519 takes no separate digest, hence the null one, and signs the message in a single call.
  // The && chain stops at a null context, which EVP_MD_CTX_free accepts.
  const bool ok =
      ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // Checked after the free, so a throw leaks no context.
  if (!ok || n != 64) throw std::runtime_error("OpenSSL did not sign");
  return signature;
}

std::string SigningKey::sign(std::string_view context, std::string_view document) const {
  std::string message(context);
  message.append(document);
  return base64::encode(sign_raw(message));
}

}  // namespace quarl::testing
