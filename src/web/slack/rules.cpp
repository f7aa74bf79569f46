/*
 * Decides which channel ids and webhook addresses are accepted, and turns refusals into sentences
 * for the user. The prefix builders give the address its shape: check_webhook compares with both
 * and not_a_webhook_text quotes the services one, so the rule and its message stay in step.
 * answer_message walks a fixed table from the top. Results depend on the arguments alone.
 */
#include "web/slack/rules.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/unicode.h"

namespace quarl::slack {

namespace {

bool id_char(char c) { return ascii::is_alpha(c) || ascii::is_digit(c) || c == '-'; }
// Built on id_char, so a character newly allowed in ids would be allowed in webhook paths too.
bool path_char(char c) { return id_char(c) || c == '/' || c == '_'; }

struct Rule {
  int status;                             // the first status that matches
  int status_to;                          // the last status of a range, or status itself
  std::array<std::string_view, 4> words;  // the trimmed bodies that match; "" pads
  std::string_view sentence;
};

// The order matters when status and body point to different rules: a 404 with the body
// "channel_is_archived" gets the archived sentence, because the first rule matches by word before
// the 404 rule is reached.
constexpr std::array<Rule, 6> RULES{{
    {410,
     410,
     {"channel_is_archived"},
     "That Slack channel is archived, so nothing can be posted to it."},
    {404,
     404,
     {"channel_not_found", "no_team", "no_service", "team_disabled"},
     "Slack no longer knows this webhook. Make a new one in Slack and add the channel again."},
    {403,
     403,
     {"action_prohibited", "posting_to_general_channel_denied"},
     "Slack refused the post. The webhook's app may have been removed, or may not post there."},
    {400, 400, {"too_many_attachments", "invalid_payload"}, "Slack couldn't read the message."},
    {429, 429, {}, "Slack asked for fewer posts. Try again in a minute."},
    {500, 599, {}, "Slack had a problem. Try again in a moment."},
}};

}  // namespace

bool valid_channel_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, id_char);
}

std::string services_prefix(std::string_view host) {
  return "https://" + std::string(host) + "/services/";
}

std::string workflows_prefix(std::string_view host) {
  return "https://" + std::string(host) + "/workflows/";
}

// The prefix ends its host with a slash, so a longer host that merely begins with the right name
// does not match.
bool check_webhook(std::string_view address, std::string_view host) {
  std::string_view rest;
  if (const std::string services = services_prefix(host); address.starts_with(services)) {
    rest = address.substr(services.size());
  } else if (const std::string workflows = workflows_prefix(host); address.starts_with(workflows)) {
    rest = address.substr(workflows.size());
  } else {
    return false;
  }
  return !rest.empty() && rest.size() <= 256 && rest.find("..") == std::string_view::npos &&
         std::ranges::all_of(rest, path_char);
}

std::string not_a_webhook_text(std::string_view host) {
  return "That isn't a Slack incoming webhook. It starts with " + services_prefix(host) + ".";
}

std::optional<std::string> answer_message(int status, std::string_view body) {
  if (status >= 200 && status <= 299) return std::nullopt;
  const std::string_view text = unicode::trim(body);
  for (const Rule& rule : RULES) {
    const bool by_status = status >= rule.status && status <= rule.status_to;
    // The unused word slots are empty, so without the first test a 302 with no body would match
    // the archived rule; it now falls through to "Slack answered 302.".
    const bool by_word = !text.empty() && std::ranges::find(rule.words, text) != rule.words.end();
    if (by_status || by_word) return std::string(rule.sentence);
  }
  return "Slack answered " + std::to_string(status) + ".";
}

}  // namespace quarl::slack
