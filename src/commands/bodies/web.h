#pragma once
// The web commands' bodies (web integrations).
// The command table calls each by this name. A body not in this build yet
// is `not_built`; its subsystem replaces that one line with the body (a
// declaration of it, or a using of the function that does the work), whose
// parameters are the table row's, in order (wrapper.h).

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
