/*
 * Seals and opens byte strings, each call with its own OpenSSL context that is freed on every
 * return path. Both directions go through start(), which has to finish before any text is fed in.
 * Sealing puts the tag behind the ciphertext; opening splits it off again and hands out plain text
 * only after the final tag check.
 */
#include "crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace quarl::crypto {
namespace {

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// OpenSSL takes these lengths as int, so a longer text would be cut or turned negative by the
// casts below.
bool fits(std::string_view s) { return s.size() <= static_cast<std::size_t>(INT_MAX); }

// Starts `ctx` for AES-256-GCM with the key, the 12-byte nonce and the
// associated data.
bool start(EVP_CIPHER_CTX* ctx, bool encrypt, const AesKey& key, const AesNonce& nonce,
           std::string_view associated) {
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  // The cipher is set without a key first: the nonce length can be set only once the cipher is
  // known, and must be set before the nonce itself is given.
  if (init(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
      1)
    return false;
  if (init(ctx, nullptr, nullptr, key.data(), nonce.data()) != 1) return false;
  int n = 0;
  // A null output pointer marks the input as associated data, which the tag covers but which
  // yields no ciphertext.
  return associated.empty() ||
         update(ctx, nullptr, &n, bytes(associated), static_cast<int>(associated.size())) == 1;
}

}  // namespace

std::optional<std::string> aes_gcm_seal(const AesKey& key, const AesNonce& nonce,
                                        std::string_view associated, std::string_view plain) {
  if (!fits(plain) || !fits(associated)) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || !start(ctx.get(), true, key, nonce, associated)) return std::nullopt;
  // GCM ciphertext is as long as its plain text: 5 bytes in give 21 out, the tag starting at
  // offset 5.
  std::string out(plain.size() + AES_GCM_TAG_BYTES, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), o, &n, bytes(plain), static_cast<int>(plain.size())) != 1)
    return std::nullopt;
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) != 1) return std::nullopt;
  // The tag exists only once the final step has run.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(AES_GCM_TAG_BYTES),
                          o + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> aes_gcm_open(const AesKey& key, const AesNonce& nonce,
                                        std::string_view associated, std::string_view sealed) {
  // The length test keeps the subtraction below from wrapping; exactly 16 bytes is a sealed empty
  // text.
  if (sealed.size() < AES_GCM_TAG_BYTES || !fits(sealed) || !fits(associated)) return std::nullopt;
  const std::size_t length = sealed.size() - AES_GCM_TAG_BYTES;
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || !start(ctx.get(), false, key, nonce, associated)) return std::nullopt;
  std::string out(length, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  if (length > 0 &&
      EVP_DecryptUpdate(ctx.get(), o, &n, bytes(sealed), static_cast<int>(length)) != 1)
    return std::nullopt;
  // OpenSSL takes the expected tag through a non-const pointer.
  std::string tag(sealed.substr(length));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1)
    return std::nullopt;
  int tail = 0;
  // This step compares the tags, so the expected one must be set before it. Until it succeeds, out
  // holds unverified text, which is dropped on failure.
  if (EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1) return std::nullopt;
  return out;
}

}  // namespace quarl::crypto
