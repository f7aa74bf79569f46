// A 401 with a refresh token renews the sign-in once, through the renewal
// service, and repeats the call with the renewed token.

#include <gtest/gtest.h>

#include <string>

#include "proxy_fixture.h"
#include "support/http_server.h"

namespace quarl::notion {
namespace {

using test::Proxy;
using test::REFRESH;
using test::Reply;
using test::shown;

// Its keys are in byte order and it has no spaces, the form in which a body is written back, so
// the tests can paste this text into the expected answer unchanged.
const char* const DENIED = R"({"code":"unauthorized","object":"error"})";

TEST_F(Proxy, A401WithoutARefreshTokenIsTheAnswerAndNothingIsRenewed) {
  start();
  sign_in(test::NO_REFRESH);
  server.script("/v1/users/me", {Reply::answer_with(401, DENIED)});
  EXPECT_EQ(request(R"({"method":"GET","path":"users/me"})"),
            std::string("ok: {\"status\":401,\"body\":") + DENIED + "}");
  // The one server plays both Notion and the renewal service, so a single entry rules out a
  // renewal as well as a second call.
  EXPECT_EQ(paths(), std::vector<std::string>{"GET /v1/users/me"});
}

TEST_F(Proxy, ARenewalSavesTheNewTokenAndTheCallIsMadeOnceMore) {
  start();
  sign_in(test::ACCOUNT);
  // The two 401 replies carry different bodies, so the {} in the answer proves that it comes from
  // the repeated call and not from the first one.
  server.script("/v1/pages/p", {Reply::answer_with(401, DENIED), Reply::answer_with(401, "{}")});
  server.script(REFRESH, {Reply::answer_with(200, R"({"accessToken":"secret_new",)"
                                                  R"("refreshToken":"secret_refresh2",)"
                                                  R"("workspaceName":"Elsewhere","botId":"b2"})")});
  // 401, renewal, 401: the second 401 is the answer, with no third call.
  EXPECT_EQ(request(R"({"method":"PATCH","path":"pages/p","body":{"x":1}})"),
            R"(ok: {"status":401,"body":{}})");
  EXPECT_EQ(paths(), (std::vector<std::string>{"PATCH /v1/pages/p", std::string("POST ") + REFRESH,
                                               "PATCH /v1/pages/p"}));
  // The log follows the order of the calls: entry 0 is the first call, 1 the renewal and 2 the
  // repeat. The repeat must carry the new token and the whole body again, not just the same method
  // and path.
  const auto log = server.log();
  EXPECT_EQ(log[0].header("Authorization"), "Bearer secret_access");
  // The renewal carries the refresh token and nothing but Content-Type of
  // ours: never the access token, never Notion's version.
  EXPECT_FALSE(log[1].header("Authorization").has_value());
  EXPECT_FALSE(log[1].header("Notion-Version").has_value());
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].body, R"({"refreshToken":"secret_refresh"})");
  EXPECT_EQ(log[2].header("Authorization"), "Bearer secret_new");
  EXPECT_EQ(log[2].body, R"({"x":1})");
  // The service's workspace and bot are ignored; the rest is kept.
  EXPECT_EQ(kept(),
            R"({"accessToken":"secret_new","refreshToken":"secret_refresh2",)"
            R"("botId":"bot","workspaceId":"ws","workspaceName":"Home","workspaceIcon":"H"})");
}

// A null refresh token in the renewal's answer counts as none given. The stored one has to
// survive, or the next 401 would have nothing to renew with, while the access token is still
// replaced.
TEST_F(Proxy, ARenewalWithoutARefreshTokenKeepsTheOldOne) {
  start();
  sign_in(test::ACCOUNT);
  server.script("/v1/search",
                {Reply::answer_with(401, DENIED), Reply::answer_with(200, R"({"results":[]})")});
  server.script(REFRESH, {Reply::answer_with(200, R"({"accessToken":"secret_new2",)"
                                                  R"("refreshToken":null,"workspaceName":"W"})")});
  EXPECT_EQ(request(R"({"method":"POST","path":"search"})"),
            R"(ok: {"status":200,"body":{"results":[]}})");
  EXPECT_EQ(kept(),
            R"({"accessToken":"secret_new2","refreshToken":"secret_refresh",)"
            R"("botId":"bot","workspaceId":"ws","workspaceName":"Home","workspaceIcon":"H"})");
}

TEST_F(Proxy, AnEmptyRenewedTokenIsSavedAndUsedAndThenReadsAsSignedOut) {
  start();
  sign_in(test::ACCOUNT);
  // One scripted reply is enough for both calls, since the last reply repeats: the call and its
  // repeat each get this 401.
  server.script("/v1/search", {Reply::answer_with(401, DENIED)});
  server.script(REFRESH, {Reply::answer_with(200, R"({"accessToken":""})")});
  EXPECT_EQ(request(R"({"method":"POST","path":"search"})"),
            std::string("ok: {\"status\":401,\"body\":") + DENIED + "}");
  // The three requests are the call, the renewal and the repeat, so an empty token doesn't count
  // as a failed renewal, which would have stopped at two.
  ASSERT_EQ(server.log().size(), 3u);
  // The check asks only that the old token is gone. With value_or, it holds whether the header
  // arrives without a token or doesn't arrive at all.
  EXPECT_NE(server.log()[2].header("Authorization").value_or(""), "Bearer secret_access");
  EXPECT_EQ(kept(),
            R"({"accessToken":"","refreshToken":"secret_refresh",)"
            R"("botId":"bot","workspaceId":"ws","workspaceName":"Home","workspaceIcon":"H"})");
  // The account is still in the file with its workspace name, yet the view reports no connection
  // and hides the name, because the access token is empty.
  EXPECT_EQ(account(), R"(ok: {"connected":false,"workspaceName":null,"workspaceIcon":null})");
}

TEST_F(Proxy, AFailedRenewalAnswersTheFirst401AndLeavesTheFileAsItWas) {
  struct Row {
    const char* what;
    Reply reply;
  };
  // The first row pairs a usable token with status 500, so the status has to count and not just
  // the body. In the trailing text row the token comes before the stray x, so the whole body must
  // parse before anything is taken from it.
  const Row rows[] = {
      {"a 500", Reply::answer_with(500, R"({"accessToken":"secret_never"})")},
      {"a body that is no JSON", Reply::answer_with(200, "<html>ok</html>", "text/html")},
      {"no access token", Reply::answer_with(200, R"({"refreshToken":"secret_never"})")},
      {"trailing text", Reply::answer_with(200, R"({"accessToken":"secret_never"} x)")},
      {"a cut answer", Reply::cut_at(R"({"accessToken":"secret_never"})", 5)},
  };
  for (const Row& row : rows) {
    // The harness is new for each row but the server is shared, so requests are counted as a
    // difference from the number seen before the call.
    start();
    sign_in(test::ACCOUNT);
    const std::string before = quarl::testing::read_file(file());
    // The second reply is a trap: if the call were repeated after the failed renewal, the answer
    // would show status 200 instead of the first 401.
    server.script("/v1/pages/p", {Reply::answer_with(401, DENIED), Reply::answer_with(200, "{}")});
    server.script(REFRESH, {row.reply});
    const std::size_t seen = server.requests();
    EXPECT_EQ(request(R"({"method":"GET","path":"pages/p"})"),
              std::string("ok: {\"status\":401,\"body\":") + DENIED + "}")
        << row.what;
    EXPECT_EQ(server.requests(), seen + 2) << row.what;  // the call and the renewal only
    // The raw bytes of the file are compared, not the opened account, so any change to the stored
    // form shows up too.
    EXPECT_EQ(quarl::testing::read_file(file()), before) << row.what;
  }
}

TEST_F(Proxy, ARenewalServiceThatIsNotThereOrUnsetIsAFailedRenewal) {
  // The first address leads away from the test server and the empty one leaves the renewal unset.
  // In both cases the server therefore sees one request, the call itself, and the caller gets its
  // 401 as the answer.
  for (std::string refresh :
       {std::string("https://127.0.0.1:") + std::to_string(test::TestServer::closed_port()),
        std::string()}) {
    start(settings(refresh));
    sign_in(test::ACCOUNT);
    const std::string before = quarl::testing::read_file(file());
    server.script("/v1/pages/p", {Reply::answer_with(401, DENIED)});
    const std::size_t seen = server.requests();
    EXPECT_EQ(request(R"({"method":"GET","path":"pages/p"})"),
              std::string("ok: {\"status\":401,\"body\":") + DENIED + "}");
    EXPECT_EQ(server.requests(), seen + 1);
    EXPECT_EQ(quarl::testing::read_file(file()), before);
  }
}

}  // namespace
}  // namespace quarl::notion
