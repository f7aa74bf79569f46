#pragma once
// The strict base64 reading that signatures and keys need, under the name
// the signature code uses: the program's one codec, not a second copy.

#include <expected>
#include <string>
#include <string_view>

#include "crypto/base64/base64.h"

namespace quarl::crypto {

// The bytes of the one canonical padded text of them; anything else (a
// length not a multiple of 4, "=" out of place, unused bits set, white
// space, the URL-safe letters) is refused with what is wrong and where.
inline std::expected<std::string, std::string> base64_decode_strict(std::string_view text) {
  return base64::decode(text);
}

}  // namespace quarl::crypto
