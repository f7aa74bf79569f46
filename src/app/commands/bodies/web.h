#pragma once
// The bodies of the web commands, one line each (see not_built in
// commands/wrapper.h for how a body is plugged in).

#include "app/commands/wrapper.h"
#include "web/geocode/command.h"
#include "web/link_preview/command.h"
#include "web/notion/commands.h"
#include "web/slack/commands.h"

namespace quarl::commands::bodies {

using geocode::geocode_place;
using link_preview::link_preview;
using notion::notion_account;
using notion::notion_disconnect;
using notion::notion_request;
using notion::notion_save_account;
using slack::slack_channels;
using slack::slack_forget_channel;
using slack::slack_post;
using slack::slack_save_channel;

}  // namespace quarl::commands::bodies
