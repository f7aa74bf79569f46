#pragma once
// The picture and film commands' bodies (media files).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto save_image = not_built;
inline constexpr auto save_image_data = not_built;
inline constexpr auto save_video = not_built;
inline constexpr auto discard_picked = not_built;

}  // namespace quarl::commands::bodies
