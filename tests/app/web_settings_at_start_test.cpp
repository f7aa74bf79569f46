// The web clients' settings (Notion, Slack, geocoding) are read once, when
// the application starts, from the environment the assembly hands in: a
// refused value is told then and never again, and a value changed in the
// environment afterwards is not taken.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/testing/harness.h"
#include "support/application.h"
#include "support/raw_http_server.h"
#include "support/stderr_capture.h"
#include "web/slack/rules.h"
#include "web/slack/settings.h"

namespace quarl::app {
namespace {

using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::RawReply;
using quarl::testing::RawServer;

// The environment the application is assembled over: a table of the
// test's own, which it may change after the start, in place of the
// process's.
class SetEnvironment {
 public:
  explicit SetEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) set(name, value);
  }
  void set(const std::string& name, const std::string& value) {
    std::lock_guard guard(table_->lock);
    table_->values[name] = value;
  }
  // The application as run() assembles it, over this environment.
  framework::Builder assembled() const {
    app::Seams seams = app::system_seams();
    seams.environment = [table = table_](const char* name) -> std::string {
      std::lock_guard guard(table->lock);
      auto found = table->values.find(name);
      return found == table->values.end() ? std::string() : found->second;
    };
    return quarl::testing::assembled({}, ota::compiled_trust(), seams);
  }

 private:
  struct Table {
    std::mutex lock;
    std::map<std::string, std::string> values;
  };
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

std::size_t times_in(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST(WebSettingsAtStart, ARefusedValueIsToldOnceAtStartAndNotAtCalls) {
  SetEnvironment env({{"QUARL_NOTION_API", "http://127.0.0.1:9/v1/"},
                      {"QUARL_NOTION_REFRESH", "ftp://example.org"},
                      {"QUARL_SLACK_HOST", "not a host"},
                      {"QUARL_GEOCODE_BASE", "ftp://example.org/"}});
  std::unique_ptr<Harness> h;
  const std::string at_start = quarl::testing::capture_stderr([&] {
                                 h = std::make_unique<Harness>(env.assembled());
                                 return 0;
                               }).second;
  ASSERT_FALSE(h->startup_failure()) << *h->startup_failure();
  const std::vector<std::string> refused = {
      "[quarl] QUARL_NOTION_API is not an https address; the built-in value holds\n",
      "[quarl] QUARL_NOTION_REFRESH is not an https address; the built-in value holds\n",
      "[quarl] QUARL_SLACK_HOST is not a host name (with an optional port); the built-in value "
      "holds\n",
      "[quarl] QUARL_GEOCODE_BASE is not an https address (nor http on a loopback host); the "
      "built-in value holds\n",
  };
  for (const std::string& line : refused) {
    EXPECT_EQ(times_in(at_start, line), 1u) << line << "in:\n" << at_start;
  }

  // Each call reads its settings and is refused before any traffic; the
  // built-in values hold and nothing more is told.
  const std::string at_calls =
      quarl::testing::capture_stderr([&] {
        for (int round = 0; round < 2; ++round) {
          EXPECT_EQ(shown(h->invoke("notion_request",
                                    R"({"request":{"method":"GET","path":"/comments"}})")),
                    "error: Quarl doesn't call Notion's /comments route.");
          EXPECT_EQ(shown(h->invoke("slack_save_channel",
                                    R"({"id":"c","url":"https://example.org/services/x"})")),
                    "error: " + slack::not_a_webhook_text(slack::HOST));
          EXPECT_EQ(shown(h->invoke("slack_channels")), "ok: []");
          EXPECT_EQ(
              shown(h->invoke("geocode_place", R"({"lat":52,"lon":-1.25,"zoom":255,"lang":"en"})")),
              "error: The map has no such zoom.");
        }
        return 0;
      }).second;
  for (const std::string& line : refused) EXPECT_EQ(times_in(at_calls, line), 0u) << line;
}

TEST(WebSettingsAtStart, AValueChangedAfterStartIsNotTaken) {
  RawServer first;
  RawServer later;
  const std::string body = "{}";
  first.script("*", {RawReply::head_of(200, {"Content-Type: application/json",
                                             "Content-Length: " + std::to_string(body.size())}),
                     body});
  const auto host = [](const RawServer& s) { return "127.0.0.1:" + std::to_string(s.port()); };
  SetEnvironment env({{"QUARL_NOTION_API", "https://" + host(first) + "/v1/"},
                      {"QUARL_SLACK_HOST", host(first)},
                      {"QUARL_GEOCODE_BASE", first.base() + "/"}});
  Harness h(env.assembled());
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();
  env.set("QUARL_NOTION_API", "https://" + host(later) + "/v1/");
  env.set("QUARL_SLACK_HOST", host(later));
  env.set("QUARL_GEOCODE_BASE", later.base() + "/");

  EXPECT_EQ(shown(h.invoke("geocode_place", R"({"lat":52,"lon":-1.25,"zoom":15,"lang":"en"})")),
            "ok: {}");
  ASSERT_EQ(first.log().size(), 1u);
  EXPECT_EQ(first.log()[0].path,
            "/reverse?format=jsonv2&lat=52&lon=-1.25&zoom=15&addressdetails=1");

  const std::string webhook = "/services/T0/B0/x";
  EXPECT_EQ(shown(h.invoke("slack_save_channel",
                           R"({"id":"c","url":"https://)" + host(later) + webhook + "\"}")),
            "error: " + slack::not_a_webhook_text(host(first)));
  EXPECT_EQ(shown(h.invoke("slack_save_channel",
                           R"({"id":"c","url":"https://)" + host(first) + webhook + "\"}")),
            "ok: null");

  // The call goes to the first server, which takes the connection and
  // never answers its handshake; the exit then ends the call.
  ASSERT_EQ(shown(h.invoke("notion_save_account", R"({"account":{"accessToken":"secret_a"}})"))
                .rfind("ok: ", 0),
            0u);
  auto answer =
      h.start({"notion_request",
               framework::Payload::json(R"({"request":{"method":"GET","path":"pages/p"}})")});
  EXPECT_TRUE(first.wait_accepted(2));  // the geocoding request and this one
  h.exit(0);
  EXPECT_EQ(shown(answer.get()), "error: Notion couldn't be reached. Check the connection.");
  EXPECT_EQ(later.accepted(), 0u);
}

}  // namespace
}  // namespace quarl::app
