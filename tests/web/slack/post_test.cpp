// Posting a message: what is refused before anything is sent, what is sent,
// and how each of Slack's answers is told.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "slack_fixture.h"
#include "support/raw_http_server.h"

namespace quarl::slack {
namespace {

using test::NOT_KEPT;
using test::Reply;
using test::Slack;

const std::string PATH = "/services/T0SECRET/B1/post";

TEST_F(Slack, AnIdNotKeptOrAKeptAddressThatBreaksTheRuleSendsNothing) {
  start();
  EXPECT_EQ(post("nobody", "{}"), NOT_KEPT);
  // Looked up only: an id that breaks the id rule is simply not kept.
  EXPECT_EQ(post("a_b", "{}"), NOT_KEPT);
  // A file edited by hand to point elsewhere.
  put_file(R"({"channels":{"moved":"https://127.0.0.2:)" + std::to_string(server.port()) +
           R"(/services/T0SECRET/B1/post","open":"http://)" + host() + PATH + R"("}})");
  EXPECT_EQ(post("moved", "{}"), not_a_webhook());
  EXPECT_EQ(post("open", "{}"), not_a_webhook());
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(Slack, TheMessageIsTheCompactPayloadWithOnlyItsTypeAndAtMost200000Bytes) {
  start();
  ASSERT_EQ(save("c", hook("T0SECRET/B1/post")), "ok: null");
  server.script(PATH, {Reply::answer_with(200, "ok", "text/html")});
  EXPECT_EQ(post("c", R"({ "text" : "Hello",  "blocks": [ 1, 2 ] })"), "ok: null");
  ASSERT_EQ(server.requests(), 1u);
  const auto sent = server.log().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, PATH);
  EXPECT_EQ(sent.body, R"({"blocks":[1,2],"text":"Hello"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_FALSE(sent.header("User-Agent").has_value());
  EXPECT_FALSE(sent.header("Authorization").has_value());

  // A JSON string of 199,998 letters is 200,000 bytes of text.
  const std::string most = "\"" + std::string(199'998, 'a') + "\"";
  EXPECT_EQ(post("c", most), "ok: null");
  EXPECT_EQ(server.log().back().body, most);
  EXPECT_EQ(post("c", "\"" + std::string(199'999, 'a') + "\""),
            "error: That is too long for one Slack message.");
  EXPECT_EQ(server.requests(), 2u);
  EXPECT_EQ(post("c", "null"), "ok: null");
  EXPECT_EQ(server.log().back().body, "null");
}

TEST_F(Slack, EachAnswerOfSlackIsToldAsItsSentence) {
  start();
  ASSERT_EQ(save("c", hook("T0SECRET/B1/post")), "ok: null");
  struct Row {
    Reply reply;
    std::string answer;
  };
  const Row rows[] = {
      {Reply::answer_with(200, "ok", "text/html"), "ok: null"},
      {Reply::answer_with(201, "anything", "text/html"), "ok: null"},
      {Reply::answer_with(404, "no_service", "text/html"),
       "error: Slack no longer knows this webhook. Make a new one in Slack and add the channel "
       "again."},
      {Reply::answer_with(400, "channel_is_archived", "text/html"),
       "error: That Slack channel is archived, so nothing can be posted to it."},
      {Reply::answer_with(403, "invalid_payload", "text/html"),
       "error: Slack refused the post. The webhook's app may have been removed, or may not post "
       "there."},
      {Reply::answer_with(500, "too_many_attachments", "text/html"),
       "error: Slack couldn't read the message."},
      {Reply::answer_with(400, " channel_not_found\n", "text/html"),
       "error: Slack no longer knows this webhook. Make a new one in Slack and add the channel "
       "again."},
      {Reply::answer_with(429, ""), "error: Slack asked for fewer posts. Try again in a minute."},
      {Reply::answer_with(503, "", "text/html"),
       "error: Slack had a problem. Try again in a moment."},
      {Reply::answer_with(302, "", "text/html"), "error: Slack answered 302."},
      {Reply::answer_with(418, "I'm a teapot", "text/plain"), "error: Slack answered 418."},
      {Reply::answer_with(400, "Channel_Not_Found", "text/html"),
       "error: Slack couldn't read the message."},
      // A body past the bound is not read: only its status tells, though
      // white space around the word would have trimmed away.
      {Reply::answer_with(400, std::string(70'000, ' ') + "no_service", "text/plain"),
       "error: Slack couldn't read the message."},
  };
  for (const Row& row : rows) {
    server.script(PATH, {row.reply});
    EXPECT_EQ(post("c", "{}"), row.answer) << row.reply.status << " " << row.reply.body.size();
  }
}

TEST_F(Slack, ARedirectIsTheAnswer) {
  start();
  ASSERT_EQ(save("c", hook("T0SECRET/B1/post")), "ok: null");
  server.script(PATH, {Reply::redirect_to(hook("T0SECRET/B1/next"))});
  server.script("/services/T0SECRET/B1/next", {Reply::answer_with(200, "ok", "text/plain")});
  EXPECT_EQ(post("c", "{}"), "error: Slack answered 302.");
  EXPECT_EQ(server.requests(), 1u);
}

TEST_F(Slack, AServerThatStallsTimesOutAndAClosedPortIsUnreachable) {
  Settings s = settings();
  s.total_timeout = std::chrono::milliseconds(300);
  start(s);
  ASSERT_EQ(save("c", hook("T0SECRET/B1/post")), "ok: null");
  Reply stall = Reply::answer_with(200, "ok", "text/plain");
  stall.hold_until_requests = 1000;  // never, until the server stops
  server.script(PATH, {stall});
  EXPECT_EQ(post("c", "{}"), "error: Slack took too long to answer. Try again.");

  const int closed = quarl::testing::TestServer::closed_port();
  Settings away = settings();
  away.host = "127.0.0.1:" + std::to_string(closed);
  start(away);
  ASSERT_EQ(save("c", "https://127.0.0.1:" + std::to_string(closed) + "/services/T0SECRET/B1/x"),
            "ok: null");
  EXPECT_EQ(post("c", "{}"), "error: Slack couldn't be reached. Check the connection.");
}

// A server that takes the connection and never answers the TLS handshake
// is waited for until the total time-out, counted from the start of
// connecting, and then told as one.
TEST_F(Slack, AHandshakeThatNeverEndsTimesOutAtTheTotal) {
  quarl::testing::RawServer silent;
  Settings s = settings();
  s.host = "127.0.0.1:" + std::to_string(silent.port());
  s.total_timeout = std::chrono::milliseconds(2'000);
  start(s);
  ASSERT_EQ(save("c", "https://" + s.host + "/services/T0SECRET/B1/x"), "ok: null");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(post("c", "{}"), "error: Slack took too long to answer. Try again.");
  EXPECT_GE(std::chrono::steady_clock::now() - began, s.total_timeout);
  EXPECT_EQ(silent.accepted(), 1u);
  EXPECT_TRUE(silent.log().empty());  // no request ever went out
}

}  // namespace
}  // namespace quarl::slack
