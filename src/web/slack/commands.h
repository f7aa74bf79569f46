#pragma once
// The four Slack commands: the kept channels listed, one saved or
// forgotten, and a message posted to one. No command hands a webhook
// address back to the page, and no sentence holds one.

#include <expected>
#include <string>
#include <vector>

#include "framework/app.h"
#include "json/value.h"

namespace quarl::slack {

// The kept ids in byte order; [] when there is no data folder. Never fails.
std::vector<std::string> slack_channels(const framework::App& app);

// Keeps `url`, trimmed of white space, as the id's webhook (replacing any
// it had), after the id rule and then the webhook rule.
std::expected<void, std::string> slack_save_channel(const framework::App& app, std::string id,
                                                    std::string url);

// Takes the id out; an id not kept writes nothing, and the last one takes
// the file with it.
std::expected<void, std::string> slack_forget_channel(const framework::App& app, std::string id);

// Posts the payload's compact JSON (at most MESSAGE_LIMIT bytes) to the
// id's webhook.
std::expected<void, std::string> slack_post(const framework::App& app, std::string id,
                                            json::Value payload);

}  // namespace quarl::slack
