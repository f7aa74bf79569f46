#pragma once
// The per-user protection of files that hold secrets (sign-in tokens,
// webhook addresses): authenticated encryption under a key kept only for
// this user.
//
// The key is 32 random bytes in "data-protection.key", a 0600 file in the
// application's config folder, made 0700. It is made on the first protect()
// and never by reading. Two first protects at once end with one key: each
// writes its key to a temporary file and links it into place, and the one
// whose link fails reads the other's.
//
// A protected text is MAGIC, a 12-byte random nonce, the AES-256-GCM
// ciphertext and its tag. The file's name is the associated data, so one
// protected file cannot be passed off as another. MAGIC begins with a byte
// no JSON text begins with, so a plain JSON file is told apart.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "files/files.h"

namespace quarl::protect {

inline constexpr std::string_view MAGIC{"\x01QPD1", 5};
inline constexpr std::string_view KEY_FILE = "data-protection.key";

// Fills the bytes from the system's random source; false when it cannot.
// Tests hand in a failing one.
using Random = std::function<bool(std::span<std::uint8_t>)>;
bool system_random(std::span<std::uint8_t> out);

struct Unprotected {
  enum class Kind {
    plain,          // `bytes` is the plain text
    not_protected,  // the text lacks MAGIC: the caller reads it as it is
  };
  Kind kind = Kind::plain;
  std::string bytes;
};

class Protector {
 public:
  // `config_dir`: the application's config folder (paths::config_dir).
  // The key and its folders are read and made through `files`.
  explicit Protector(std::filesystem::path config_dir, files::Files& files,
                     Random random = system_random);

  // The protected form of `plain` for the file named `name`, making the key
  // first when there is none. Fails with a sentence that holds no secret.
  std::expected<std::string, std::string> protect(std::string_view name,
                                                  std::string_view plain) const;

  // The plain text of a protected one, or not_protected for text that lacks
  // MAGIC. Fails when there is no key, the key is another, the name is
  // another or a byte changed. Creates nothing.
  std::expected<Unprotected, std::string> unprotect(std::string_view name,
                                                    std::string_view bytes) const;

  const std::filesystem::path& key_path() const { return key_path_; }

 private:
  files::Files* files_;
  std::filesystem::path dir_;
  std::filesystem::path key_path_;
  Random random_;
};

}  // namespace quarl::protect
