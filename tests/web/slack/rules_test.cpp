// The id rule, the webhook rule, Slack's answers as sentences, and the
// host setting.

#include "web/slack/rules.h"

#include <gtest/gtest.h>

#include <string>

#include "web/slack/post.h"
#include "web/slack/settings.h"

namespace quarl::slack {
namespace {

// Calls the rule directly, with no trimming before it, and then again with another host to see
// that the prefix follows the setting.
TEST(SlackRules, TheWebhookRuleTakesOnlyAPrefixAndPlainPathCharacters) {
  const std::string s = "https://hooks.slack.com/services/";
  struct Row {
    std::string address;
    bool passes;
  };
  // The limit of 256 counts only what follows the prefix. The prefix must match exactly, so
  // capitals, an added port or a longer host name fail. Dots and percent signs aren't allowed in
  // the rest, which refuses both ".." and "%2e" without resolving any path. The last row fails for
  // its leading space: white space has to be trimmed before this check.
  const Row rows[] = {
      {s + "T0/B1/abc", true},
      {"https://hooks.slack.com/workflows/T0/A1/abc", true},
      {s + "a-b_c/D", true},
      {s + std::string(256, 'x'), true},
      {s + std::string(257, 'x'), false},
      {s, false},
      {"https://hooks.slack.com/workflows/", false},
      {"http://hooks.slack.com/services/T0/B1/abc", false},
      {"https://HOOKS.slack.com/services/T0/B1/abc", false},
      {"HTTPS://hooks.slack.com/services/T0/B1/abc", false},
      {"https://hooks.slack.com:443/services/T0/B1/abc", false},
      {"https://hooks.slack.com.evil.test/services/T0/B1/abc", false},
      {s + "T0/B1/abc?x=1", false},
      {s + "T0/B1/abc#top", false},
      {s + "T0/%2e/abc", false},
      {s + "T0/../abc", false},
      {s + "T0/B1/abc.", false},
      {s + "T0/B1/ab c", false},
      {s + "T0/B1/\u00e9", false},
      {" " + s + "T0", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(check_webhook(row.address, HOST), row.passes) << row.address;
  }
  // The host setting moves both prefixes.
  EXPECT_TRUE(check_webhook("https://127.0.0.1:8443/services/T0", "127.0.0.1:8443"));
  EXPECT_TRUE(check_webhook("https://127.0.0.1:8443/workflows/T0", "127.0.0.1:8443"));
  // The prefix is moved, not added: with another host set, an address at the usual one no longer
  // passes.
  EXPECT_FALSE(check_webhook(s + "T0", "127.0.0.1:8443"));
  // The sentence names only the services prefix, although addresses under workflows pass as well.
  EXPECT_EQ(not_a_webhook_text(HOST),
            "That isn't a Slack incoming webhook. It starts with "
            "https://hooks.slack.com/services/.");
}

TEST(SlackRules, AChannelIdIsOneToSixtyFourLettersDigitsAndHyphens) {
  for (std::string id : {std::string("a"), std::string("C-01"), std::string(64, 'x')}) {
    EXPECT_TRUE(valid_channel_id(id)) << id;
  }
  // Empty, one too long, then a single character outside the set in each. The accented letters
  // show that only ASCII letters count.
  for (std::string id : {std::string(""), std::string(65, 'x'), std::string("a_b"),
                         std::string("a b"), std::string("\u00e9t\u00e9"), std::string("a/b")}) {
    EXPECT_FALSE(valid_channel_id(id)) << id;
  }
}

// The rows mix statuses and bodies that match more than one rule, so they pin the order of the
// rules as well as the sentences.
TEST(SlackRules, AnAnswerIsToldByTheFirstRuleThatMatchesItsStatusOrItsTrimmedBody) {
  const char* const archived = "That Slack channel is archived, so nothing can be posted to it.";
  const char* const unknown =
      "Slack no longer knows this webhook. Make a new one in Slack and add the channel again.";
  const char* const refused =
      "Slack refused the post. The webhook's app may have been removed, or may not post there.";
  const char* const unreadable = "Slack couldn't read the message.";
  const char* const fewer = "Slack asked for fewer posts. Try again in a minute.";
  const char* const problem = "Slack had a problem. Try again in a moment.";
  struct Row {
    int status;
    std::string body;
    const char* sentence;  // null: success
  };
  const Row rows[] = {
      {200, "ok", nullptr},
      {204, "channel_not_found", nullptr},
      {299, "", nullptr},
      {410, "", archived},
      {400, "channel_is_archived", archived},
      {404, "", unknown},
      {404, "no_service", unknown},
      {400, " channel_not_found\n", unknown},
      {500, "no_team", unknown},
      {400, "team_disabled", unknown},
      {403, "invalid_payload", refused},
      {400, "\tposting_to_general_channel_denied\u3000", refused},
      {400, "action_prohibited", refused},
      {500, "too_many_attachments", unreadable},
      {400, "invalid_payload", unreadable},
      {400, "Channel_Not_Found", unreadable},
      {400, "", unreadable},
      {429, "", fewer},
      {429, "whatever", fewer},
      {503, "", problem},
      {599, "", problem},
      {500, "channel_not_found extra", problem},
      {302, "", "Slack answered 302."},
      {418, "", "Slack answered 418."},
      {600, "", "Slack answered 600."},
      {199, "ok", "Slack answered 199."},
  };
  for (const Row& row : rows) {
    auto got = answer_message(row.status, row.body);
    // Success is expected as an empty optional. The two cases are kept apart because a std::string
    // must not be built from a null pointer.
    if (row.sentence) {
      EXPECT_EQ(got, std::optional<std::string>(row.sentence)) << row.status << " " << row.body;
    } else {
      EXPECT_EQ(got, std::nullopt) << row.status << " " << row.body;
    }
  }
}

TEST(SlackSettings, TheHostSettingTakesAHostWithAnOptionalPortAndNothingElse) {
  // Builds the settings with only this one variable filled in; any other name asked for gets an
  // empty string.
  auto with = [](std::string value) {
    return read_settings([value](const char* name) -> std::string {
      return std::string(name) == "QUARL_SLACK_HOST" ? value : "";
    });
  };
  // An empty value counts as not set and gives the usual host.
  EXPECT_EQ(with("").host, "hooks.slack.com");
  EXPECT_EQ(with("127.0.0.1:8443").host, "127.0.0.1:8443");
  EXPECT_EQ(with("hooks.example-test.com").host, "hooks.example-test.com");
  // The brackets tell the colons of an IPv6 address from the one before the port.
  EXPECT_EQ(with("[::1]:8443").host, "[::1]:8443");
  // A scheme, a path, a user part, an empty port, a port that is no number, an unclosed bracket, a
  // space, and a port of six digits. None is reported: each falls back to the usual host.
  for (std::string bad : {"https://hooks.slack.com", "evil.test/x", "a@b", "host:", "host:port",
                          "[::1", "a b", "host:123456"}) {
    EXPECT_EQ(with(bad).host, "hooks.slack.com") << bad;
  }
}

TEST(SlackSettings, APostHasTwentySecondsAndFollowsNoRedirect) {
  // With every variable empty, these are the defaults.
  const Settings s = read_settings([](const char*) { return std::string(); });
  EXPECT_EQ(s.total_timeout, std::chrono::milliseconds(20'000));
  auto client = make_client(s, clock::system());
  // Making the client can fail, so this stops the test before the policy is read through an empty
  // result.
  ASSERT_TRUE(client.has_value());
  // One time-out, 20 seconds from the start of connecting, and no other.
  EXPECT_EQ(client->policy().total_timeout, std::chrono::milliseconds(20'000));
  EXPECT_EQ(client->policy().connect_timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(client->policy().read_timeout, std::chrono::milliseconds(0));
  // With no redirect followed, a 302 comes back as the answer itself and the message isn't sent on
  // to another address.
  EXPECT_EQ(client->policy().max_redirects, 0);
  EXPECT_TRUE(client->policy().user_agent.empty());
  EXPECT_EQ(MESSAGE_LIMIT, 200'000u);
}

}  // namespace
}  // namespace quarl::slack
