#pragma once
// One post of a message to a webhook, and Slack's answer told as a
// sentence.

#include <expected>
#include <string>
#include <string_view>

#include "http/client.h"
#include "web/slack/settings.h"

namespace quarl::slack {

// The client of one post: the settings' total time-out, no redirects (a
// 3xx is the answer), no user agent, https only; its time-out kept
// against `clock`.
std::expected<http::Client, http::Error> make_client(const Settings& settings, clock::Clock& clock);

// POSTs `message` (compact JSON) to `webhook` with only Content-Type
// application/json. Answers nothing when Slack took it, else the sentence:
// the time-out's, the unreachable one, or answer_message's. The answer's
// body is read up to ANSWER_LIMIT; one that breaks off or is longer reads
// as empty.
std::expected<void, std::string> post(http::Client& client, const std::string& webhook,
                                      std::string message, const http::StopCheck& stop = {});

}  // namespace quarl::slack
