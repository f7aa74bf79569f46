#pragma once
// The bodies of the web commands, under the names the command table calls. A
// body not in this build yet is `not_built`. Its subsystem plugs the body in
// by replacing that one line with the body itself: a declaration of the
// function, or a using-declaration of the one that does the work. Its
// parameters are the table row's, in order, and it answers what wrapper.h can
// write; anything else fails to compile.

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
