#pragma once
// How big a picture may be. The text limit is the base64 length of the
// byte limit, so a text is refused for its size before it is decoded.

#include <cstddef>
#include <cstdint>

namespace quarl::images {

inline constexpr std::uint64_t MAX_PICTURE_BYTES = 26'214'400;  // 25 MiB
inline constexpr std::size_t MAX_BASE64_CHARS = 34'952'536;     // bytes of the text

}  // namespace quarl::images
