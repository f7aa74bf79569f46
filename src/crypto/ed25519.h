#pragma once
// Ed25519 signature checks on OpenSSL's EVP: the plain form (no context, no
// prehash), as the update documents are signed.

#include <string_view>

namespace quarl::crypto {

// Whether `signature` is a valid signature of `message` by the holder of
// `public_key`. A key that is not 32 bytes, or a signature that is not 64,
// answers no; so does any failure inside the library.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

}  // namespace quarl::crypto
