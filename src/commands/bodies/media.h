#pragma once
// The bodies of the picture and film commands, under the names the command
// table calls. A body not in this build yet is `not_built`. Its subsystem
// plugs the body in by replacing that one line with the body itself: a
// declaration of the function, or a using-declaration of the one that does
// the work. Its parameters are the table row's, in order, and it answers what
// wrapper.h can write; anything else fails to compile.

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto save_image = not_built;
inline constexpr auto save_image_data = not_built;
inline constexpr auto save_video = not_built;
inline constexpr auto discard_picked = not_built;

}  // namespace quarl::commands::bodies
