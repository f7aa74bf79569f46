#pragma once
// The one base64 codec of the program: the standard alphabet ("+" and "/")
// with "=" padding. Decoding is strict, so a text is read only when it is
// the one canonical encoding of its bytes: padding present and in its
// place, nothing inside but the alphabet (no white space, no line breaks,
// no data-URL marker) and the unused bits of the last symbol zero. Callers
// that allow blanks around a text trim it themselves.

#include <expected>
#include <string>
#include <string_view>

namespace quarl::base64 {

// The canonical text of `bytes`, padded to a multiple of four.
std::string encode(std::string_view bytes);

// The bytes `text` encodes, or what is wrong with it and at which offset
// (a byte offset into `text`), e.g. "byte 0x20 at offset 4 is not in the
// base64 alphabet".
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace quarl::base64
