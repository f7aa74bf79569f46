#pragma once
// A pasted picture as the page sends it: a data URL, or bare base64.

#include <expected>
#include <string>
#include <string_view>

namespace quarl::images {

// Keeps what follows the first ";base64," (the whole text when there is
// none; the media type before it is never read), trims Unicode white space
// from its ends and decodes it strictly (base64::decode: nothing inside but
// the alphabet and canonical padding). Sentences:
//   "That picture is too big to add."   more than MAX_BASE64_CHARS bytes
//                                       left, checked before decoding
//   "That picture could not be added."  it does not decode
std::expected<std::string, std::string> decode_data_url(std::string_view text);

}  // namespace quarl::images
