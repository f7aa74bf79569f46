#pragma once
// The product's name, as the person sees it: the window's title, the
// system's own sentences, an export's manifest, and the backup folder on a
// drive (which must keep this name, or an earlier backup there is lost).

#include <string_view>

// The name as a literal, for the texts joined from it as they are compiled.
#define QUARL_PRODUCT_NAME "Pellow.md"

namespace quarl::base {

inline constexpr std::string_view PRODUCT_NAME = QUARL_PRODUCT_NAME;

}  // namespace quarl::base
