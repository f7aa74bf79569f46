#pragma once
// What a channel id and a webhook address must be, and what Slack's
// refusals tell the user.

#include <optional>
#include <string>
#include <string_view>

#include "base/product.h"

namespace quarl::slack {

inline constexpr std::string_view NOT_OUR_ID_TEXT =
    "That isn't a channel " QUARL_PRODUCT_NAME " made.";
inline constexpr std::string_view NOT_KEPT_TEXT =
    "This channel's webhook isn't on this device. Add the channel again in Settings \u203a "
    "Plugins \u203a Slack.";
inline constexpr std::string_view TOO_LONG_TEXT = "That is too long for one Slack message.";
inline constexpr std::string_view TIMED_OUT_TEXT = "Slack took too long to answer. Try again.";
inline constexpr std::string_view UNREACHABLE_TEXT =
    "Slack couldn't be reached. Check the connection.";

// 1 to 64 bytes of ASCII letters, digits and "-".
bool valid_channel_id(std::string_view id);

// "https://" + host + "/services/", and the same with "/workflows/".
std::string services_prefix(std::string_view host);
std::string workflows_prefix(std::string_view host);

// The webhook rule: the services prefix, or failing that the workflows
// prefix, byte for byte; then 1 to 256 bytes of ASCII letters, digits, "-",
// "/" and "_", with no "..". So no query, fragment or escape passes.
bool check_webhook(std::string_view address, std::string_view host);

// "That isn't a Slack incoming webhook. It starts with <services prefix>."
std::string not_a_webhook_text(std::string_view host);

// None for a status from 200 to 299; otherwise the sentence of the first
// rule that matches the status or the body trimmed of white space, byte
// for byte, ending with "Slack answered {status}.".
std::optional<std::string> answer_message(int status, std::string_view body);

}  // namespace quarl::slack
