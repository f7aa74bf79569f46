#pragma once
// The bodies of the web commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "commands/wrapper.h"
#include "notion/commands.h"
#include "slack/commands.h"

namespace quarl::commands::bodies {

inline constexpr auto link_preview = not_built;
inline constexpr auto geocode_place = not_built;
using notion::notion_account;
using notion::notion_disconnect;
using notion::notion_request;
using notion::notion_save_account;
using slack::slack_channels;
using slack::slack_forget_channel;
using slack::slack_post;
using slack::slack_save_channel;

}  // namespace quarl::commands::bodies
