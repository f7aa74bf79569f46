#pragma once
// The four Slack commands: the kept channels listed, one saved or
// forgotten, and a message posted to one. No command hands a webhook
// address back to the page, and no sentence holds one.

#include <expected>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "files/files.h"
#include "framework/runtime.h"
#include "json/value.h"
#include "process/paths.h"
#include "web/slack/settings.h"

namespace quarl::slack {

// Each command finds "slack.json" in `data` and this user's key in
// `config`, and reads and writes them through `files`.

// The kept ids in byte order; [] when there is no data folder. Never fails.
std::vector<std::string> slack_channels(files::Files& files, paths::Resolved data,
                                        paths::Resolved config);

// Keeps `url`, trimmed of white space, as the id's webhook (replacing any
// it had), after the id rule and then the webhook rule.
std::expected<void, std::string> slack_save_channel(const Settings& settings, files::Files& files,
                                                    paths::Resolved data, paths::Resolved config,
                                                    std::string id, std::string url);

// Takes the id out; an id not kept writes nothing, and the last one takes
// the file with it.
std::expected<void, std::string> slack_forget_channel(files::Files& files, paths::Resolved data,
                                                      paths::Resolved config, std::string id);

// Posts the payload's compact JSON (at most MESSAGE_LIMIT bytes) to the
// id's webhook; a post under way when `runtime` shuts down ends at once.
std::expected<void, std::string> slack_post(const Settings& settings, files::Files& files,
                                            clock::Clock& clock, framework::Runtime& runtime,
                                            paths::Resolved data, paths::Resolved config,
                                            std::string id, json::Value payload);

}  // namespace quarl::slack
