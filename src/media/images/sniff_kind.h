#pragma once
// What a picture is, told by its first bytes rather than by any name or
// media type it came with.

#include <optional>
#include <string_view>

namespace quarl::images {

// "jpg" for FF D8 FF, "png" for the eight bytes of the PNG signature,
// "webp" for "RIFF" at 0 and "WEBP" at 8, tested in that order; none for
// anything else (fewer bytes than a test needs included).
std::optional<std::string_view> sniff_kind(std::string_view bytes);

}  // namespace quarl::images
