// Slack's answer (a status from the first two bytes, the rest as its body)
// through slack::answer_message; the rest also as a webhook address through
// check_webhook and as a channel id, and as a kept file through
// read_channels.
//
// Property: a status from 200 to 299 is success whatever the body; any
// other gives one of the seven sentences, "Slack answered {status}." only
// when no rule matched; an address that passes begins with one of the two
// prefixes and is followed by 1 to 256 plain path bytes without ".."; an id
// that passes is 1 to 64 letters, digits and "-"; kept channels that read
// keep their ids in byte order.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "web/slack/rules.h"
#include "web/slack/settings.h"
#include "web/slack/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarl::fuzz::require;
  namespace slack = quarl::slack;
  if (size < 2) return 0;
  const int status = (data[0] << 8 | data[1]) % 1000;
  const std::string_view body = quarl::fuzz::text_of(data + 2, size - 2);

  static const std::array<std::string_view, 6> SENTENCES{
      "That Slack channel is archived, so nothing can be posted to it.",
      "Slack no longer knows this webhook. Make a new one in Slack and add the channel again.",
      "Slack refused the post. The webhook's app may have been removed, or may not post there.",
      "Slack couldn't read the message.",
      "Slack asked for fewer posts. Try again in a minute.",
      "Slack had a problem. Try again in a moment.",
  };
  const auto told = slack::answer_message(status, body);
  if (status >= 200 && status <= 299) {
    require(!told.has_value(), "a 2xx is success");
  } else {
    require(told.has_value(), "anything else is a sentence");
    const bool known = std::ranges::find(SENTENCES, *told) != SENTENCES.end();
    const bool fallback = *told == "Slack answered " + std::to_string(status) + ".";
    require(known != fallback, "one of the seven sentences");
    if (fallback) {
      require(status != 410 && status != 404 && status != 403 && status != 400 && status != 429 &&
                  (status < 500 || status > 599),
              "a named status always has its rule");
    }
  }

  const std::string host(slack::HOST);
  if (slack::check_webhook(body, host)) {
    const std::string services = slack::services_prefix(host);
    const std::string workflows = slack::workflows_prefix(host);
    const std::size_t prefix = body.starts_with(services)    ? services.size()
                               : body.starts_with(workflows) ? workflows.size()
                                                             : 0;
    require(prefix > 0, "a webhook begins with a prefix");
    const std::string_view rest = body.substr(prefix);
    require(!rest.empty() && rest.size() <= 256, "1 to 256 bytes follow the prefix");
    require(rest.find("..") == std::string_view::npos, "no \"..\"");
    for (char c : rest) {
      require((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == '_',
              "only plain path bytes");
    }
  }
  if (slack::valid_channel_id(body)) {
    require(!body.empty() && body.size() <= 64, "an id is 1 to 64 bytes");
    for (char c : body) {
      require(
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-',
          "an id is letters, digits and \"-\"");
    }
  }
  if (auto kept = slack::read_channels(nullptr, body)) {
    require(std::ranges::is_sorted(kept->channels, {}, [](const auto& e) { return e.first; }),
            "ids in byte order");
  }
  return 0;
}
