#pragma once
// An Ed25519 key pair made with OpenSSL when the test runs, standing in for
// the publisher's: it signs update documents the way the publisher's tool
// does (context + bytes, the signature as padded base64) and names its
// public key as a line of a trusted-key text. Nothing of it is kept.

#include <memory>
#include <string>
#include <string_view>

namespace quarl::testing {

class SigningKey {
 public:
  SigningKey();  // a fresh key pair
  ~SigningKey();
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;

  // The raw 32-byte public key, and its standard base64 form (44 characters).
  const std::string& public_key() const { return public_key_; }
  std::string public_base64() const;

  // The 64-byte signature of `message`, and its base64 form.
  std::string sign_raw(std::string_view message) const;
  std::string sign(std::string_view context, std::string_view document) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string public_key_;
};

}  // namespace quarl::testing
