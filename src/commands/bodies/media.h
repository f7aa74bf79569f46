#pragma once
// The bodies of the picture and film commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/film_commands.h"
#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto save_image = not_built;
inline constexpr auto save_image_data = not_built;
using commands::discard_picked;
using commands::save_video;

}  // namespace quarl::commands::bodies
