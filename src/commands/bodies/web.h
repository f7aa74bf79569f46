#pragma once
// The bodies of the web commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"

namespace quarl::commands::bodies {

inline constexpr auto link_preview = not_built;
inline constexpr auto geocode_place = not_built;
inline constexpr auto notion_request = not_built;
inline constexpr auto notion_account = not_built;
inline constexpr auto notion_save_account = not_built;
inline constexpr auto notion_disconnect = not_built;
inline constexpr auto slack_channels = not_built;
inline constexpr auto slack_save_channel = not_built;
inline constexpr auto slack_forget_channel = not_built;
inline constexpr auto slack_post = not_built;

}  // namespace quarl::commands::bodies
