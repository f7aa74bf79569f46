#pragma once
// Where Slack's incoming webhooks live, and the fixed values of a post.
//
// QUARL_SLACK_HOST is Slack's incoming-webhook host (with a port, for a
// test server): both webhook prefixes and the webhook rule's sentence are
// built from it. Only the scheme (https) and the two paths are fixed.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace quarl::slack {

inline constexpr std::string_view HOST = "hooks.slack.com";
inline constexpr std::chrono::milliseconds TOTAL_TIMEOUT{20'000};
// The JSON text of one message, at most.
inline constexpr std::size_t MESSAGE_LIMIT = 200'000;
// Slack's answer is read up to this: the rules compare the whole trimmed
// body with short words, so a longer one could match none of them anyway.
inline constexpr std::size_t ANSWER_LIMIT = 64u << 10;

// The managed state of the Slack commands, read from the environment once,
// when the application starts (setup).
struct Settings {
  std::string host = std::string(HOST);
  std::chrono::milliseconds total_timeout = TOTAL_TIMEOUT;
  // One more trusted root (PEM) for the client. Only tests set it.
  std::string extra_root_pem;
};

// A host as it may stand between "https://" and "/services/": letters,
// digits, ".", "-", an optional ":" and port, or an IPv6 address in
// brackets with one.
bool usable_host(std::string_view host);

// The setting; a value that is no usable host is ignored (with a
// diagnostic naming the setting, not its value) and HOST holds.
Settings read_settings(const base::Environment& env);

}  // namespace quarl::slack
