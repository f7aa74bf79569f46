#include "web/notion/call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <future>
#include <thread>

#include "proxy_fixture.h"
#include "support/raw_http_server.h"

namespace quarl::notion {
namespace {

using test::Proxy;
using test::Reply;
using test::shown;
using test::TestServer;

TEST_F(Proxy, TheCallCarriesTheTokenTheVersionAndABodyOnlyWhenThereIsOne) {
  start();
  sign_in(test::ACCOUNT);
  server.script("/v1/pages/abc", {Reply::answer_with(200, "{}")});
  struct Row {
    const char* request;
    const char* method;
    const char* body;  // null: none sent
  };
  const Row rows[] = {
      {R"({"method":"GET","path":"/pages/abc"})", "GET", nullptr},
      {R"({"method":"PATCH","path":"pages/abc","body":null})", "PATCH", nullptr},
      {R"({"method":"GET","path":"//pages/abc","body":{"b":[1, 2],"a":"x"}})", "GET",
       R"({"a":"x","b":[1,2]})"},
      {R"({"method":"POST","path":"pages/abc","body":"text"})", "POST", R"("text")"},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(request(row.request), R"(ok: {"status":200,"body":{}})") << row.request;
    const auto seen = server.log().back();
    EXPECT_EQ(seen.method, row.method) << row.request;
    EXPECT_EQ(seen.path, "/v1/pages/abc");
    EXPECT_EQ(seen.header("Authorization"), "Bearer secret_access");
    EXPECT_EQ(seen.header("Notion-Version"), "2022-06-28");
    if (row.body) {
      EXPECT_EQ(seen.header("Content-Type"), "application/json") << row.request;
      EXPECT_EQ(seen.header("Content-Length"), std::to_string(std::string(row.body).size()));
      // The test server reads no body of a GET; its length shows it came.
      if (seen.method != "GET") {
        EXPECT_EQ(seen.body, row.body) << row.request;
      }
    } else {
      EXPECT_FALSE(seen.header("Content-Type").has_value()) << row.request;
      EXPECT_EQ(seen.body, "") << row.request;
    }
    EXPECT_FALSE(seen.header("User-Agent").has_value());
  }
}

TEST_F(Proxy, EveryStatusIsAnAnswerAndABodyThatIsNoJsonIsNull) {
  start();
  sign_in(test::ACCOUNT);
  struct Row {
    Reply reply;
    const char* answer;
  };
  const Row rows[] = {
      {Reply::answer_with(404, R"({"code":"object_not_found","object":"error","status":404})"),
       R"(ok: {"status":404,"body":{"code":"object_not_found","object":"error","status":404}})"},
      {Reply::answer_with(200, ""), R"(ok: {"status":200,"body":null})"},
      {Reply::answer_with(502, "<html><body>Bad gateway</body></html>", "text/html"),
       R"(ok: {"status":502,"body":null})"},
      {Reply::answer_with(200, R"({"cut":)"), R"(ok: {"status":200,"body":null})"},
      {Reply::answer_with(429, "[1] trailing"), R"(ok: {"status":429,"body":null})"},
  };
  for (const Row& row : rows) {
    server.script("/v1/search", {row.reply});
    EXPECT_EQ(request(R"({"method":"POST","path":"search"})"), row.answer);
  }
}

TEST_F(Proxy, AnAnswerThatBreaksOffOrOutgrowsTheBoundIsAFailure) {
  start();
  sign_in(test::ACCOUNT);
  server.script("/v1/pages/cut", {Reply::cut_at(std::string(1000, 'x'), 10)});
  const std::string cut = request(R"({"method":"GET","path":"pages/cut"})");
  EXPECT_TRUE(cut.starts_with("error: Notion's answer broke off: ")) << cut;

  server.script("/v1/pages/big", {Reply::serve(std::string(ANSWER_LIMIT + 1, ' '))});
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/big"})"),
            "error: Notion's answer broke off: the answer is longer than 67108864 bytes");
}

TEST_F(Proxy, ARedirectToAnotherHostArrivesThereWithoutTheToken) {
  TestServer other(true, "127.0.0.2");
  Settings s = settings();
  s.extra_root_pem += other.root_pem();
  start(s);
  sign_in(test::ACCOUNT);
  other.script("/landing", {Reply::answer_with(200, R"({"here":1})")});
  server.script("/v1/pages/away", {Reply::redirect_to(other.base() + "/landing")});
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/away"})"),
            R"(ok: {"status":200,"body":{"here":1}})");
  ASSERT_EQ(other.log().size(), 1u);
  EXPECT_FALSE(other.log()[0].header("Authorization").has_value());
  EXPECT_EQ(other.log()[0].header("Notion-Version"), "2022-06-28");
  // On its own host the token still goes along.
  server.script("/v1/pages/here", {Reply::redirect_to(server.base() + "/v1/pages/abc")});
  server.script("/v1/pages/abc", {Reply::answer_with(200, "{}")});
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/here"})"), R"(ok: {"status":200,"body":{}})");
  EXPECT_EQ(server.log().back().header("Authorization"), "Bearer secret_access");
}

TEST_F(Proxy, PlainHttpTooManyRedirectsAndAStallGetNoAnswer) {
  TestServer plain(false);
  start();
  sign_in(test::ACCOUNT);
  plain.script("/v1/pages/p", {Reply::answer_with(200, "{}")});
  server.script("/v1/pages/to-http", {Reply::redirect_to(plain.base() + "/v1/pages/p")});
  // The last reply repeats: the path redirects to itself for ever.
  server.script("/v1/pages/loop", {Reply::redirect_to(server.base() + "/v1/pages/loop")});
  std::vector<Reply> ten(10, Reply::redirect_to(server.base() + "/v1/pages/ten"));
  ten.push_back(Reply::answer_with(200, R"({"after":10})"));
  server.script("/v1/pages/ten", ten);

  const std::string unreachable = "error: Notion couldn't be reached. Check the connection.";
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/to-http"})"), unreachable);
  EXPECT_EQ(plain.requests(), 0u);
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/loop"})"), unreachable);
  EXPECT_EQ(server.requests(), 1u + 11u);  // to-http; the loop's first call and 10 more
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/ten"})"),
            R"(ok: {"status":200,"body":{"after":10}})");

  // A server that never answers: the total time-out ends the wait.
  Settings quick = settings();
  quick.total_timeout = std::chrono::milliseconds(300);
  start(quick);
  sign_in(test::ACCOUNT);
  Reply stall = Reply::answer_with(200, "{}");
  stall.hold_until_requests = 1'000'000;
  server.script("/v1/pages/stall", {stall});
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/stall"})"), unreachable);
}

TEST_F(Proxy, ACallUnderWayAtExitEndsAtOnce) {
  start();  // the real 30-second time-out
  sign_in(test::ACCOUNT);
  Reply stall = Reply::answer_with(200, "{}");
  stall.hold_until_requests = 1'000'000;
  server.script("/v1/pages/stall", {stall});
  auto answer =
      h().start({"notion_request",
                 framework::Payload::json(R"({"request":{"method":"GET","path":"pages/stall"}})")});
  while (server.requests() == 0) std::this_thread::yield();
  // The exit stops the transfer; without the stop check the task would
  // hold the exit past its grace.
  h().exit(0);
  // The exit waited for the task, so its answer is already there.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(shown(answer.get()), "error: Notion couldn't be reached. Check the connection.");
}

// A server that takes the connection and never answers the TLS handshake
// keeps the call in its connect phase: only the total time-out, counted
// from the start of connecting, ends it.
TEST_F(Proxy, AHandshakeThatNeverEndsIsAnsweredAtTheTotalTimeOut) {
  using std::chrono::milliseconds;
  quarl::testing::RawServer silent;
  Settings s = settings();
  s.api_base = "https://127.0.0.1:" + std::to_string(silent.port()) + "/v1/";
  s.total_timeout = milliseconds(2'000);
  start(s);
  sign_in(test::ACCOUNT);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/p"})"),
            "error: Notion couldn't be reached. Check the connection.");
  EXPECT_GE(std::chrono::steady_clock::now() - began, s.total_timeout);
  EXPECT_EQ(silent.accepted(), 1u);
  EXPECT_TRUE(silent.log().empty());  // no request ever went out

  // The same server under a client with a connect bound shorter than the
  // total is given up at that bound, long before the total: the stall
  // does lie in the connect phase, which a connect bound would cut short.
  http::Policy bounded = make_client(s, clock::system())->policy();
  bounded.connect_timeout = milliseconds(100);
  bounded.total_timeout = milliseconds(60'000);
  auto client = http::Client::make(bounded);
  ASSERT_TRUE(client.has_value());
  const auto again = std::chrono::steady_clock::now();
  auto answer = client->read_whole(http::Request(s.api_base + "pages/p"), ANSWER_LIMIT);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, http::Outcome::Kind::no_answer);
  EXPECT_TRUE(answer.error().timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - again, milliseconds(30'000));
}

TEST(NotionClient, KeepsTheRealTimeOutAndRedirectLimitAndSpeaksHttpsOnly) {
  auto client = make_client(Settings{}, clock::system());
  ASSERT_TRUE(client.has_value());
  // One time-out, 30 seconds from the start of connecting, and no other.
  EXPECT_EQ(client->policy().total_timeout, std::chrono::milliseconds(30'000));
  EXPECT_EQ(client->policy().connect_timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(client->policy().read_timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(client->policy().max_redirects, 10);
  EXPECT_TRUE(client->policy().https_only);
  EXPECT_TRUE(client->policy().user_agent.empty());
  EXPECT_EQ(read_settings([](const char*) { return std::string(); }).api_base,
            "https://api.notion.com/v1/");
  EXPECT_EQ(read_settings([](const char*) { return std::string(); }).refresh_url, "");
}

// The client speaks https alone, so a setting it could never reach is
// refused at the start (its "[quarl]" line is url::https_setting's) and
// the built-in value holds; an https value, a loopback one included, is
// kept.
TEST(NotionSettings, OnlyHttpsIsTaken) {
  struct Row {
    const char* value;
    bool taken;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8123", false}, {"http://localhost:8123/v1/", false},
      {"http://example.org", false},    {"ftp://example.org", false},
      {"https://127.0.0.1:8123", true}, {"https://example.org/v1/", true},
  };
  for (const std::string name : {"QUARL_NOTION_API", "QUARL_NOTION_REFRESH"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(name + " " + row.value);
      const Settings s = read_settings([&](const char* asked) {
        return asked == name ? std::string(row.value) : std::string();
      });
      const bool api = name == "QUARL_NOTION_API";
      const std::string got = api ? s.api_base : s.refresh_url;
      if (row.taken) {
        EXPECT_TRUE(got.starts_with(row.value)) << got;
      } else {
        EXPECT_EQ(got, api ? "https://api.notion.com/v1/" : "");
      }
    }
  }
}

TEST_F(Proxy, AClientThatCannotBeMadeIsNamed) {
  Settings s = settings();
  s.extra_root_pem = "not a certificate";
  start(s);
  sign_in(test::ACCOUNT);
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/p"})"),
            "error: cannot make an HTTP client: the extra trusted root is no PEM certificate");
  EXPECT_EQ(server.requests(), 0u);
}

}  // namespace
}  // namespace quarl::notion
