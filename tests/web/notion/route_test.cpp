/*
 * Checks which Notion routes and methods may be called and what address a path becomes. The path
 * is tested first as given, then again after the URL parser has resolved it, because encoded dots
 * can lead out of the route they began in. The last two tests send the same kinds of input through
 * the whole command and look at the server's log to see that refusals send nothing.
 */
#include "web/notion/route.h"

#include <gtest/gtest.h>

#include <string>

#include "proxy_fixture.h"

namespace quarl::notion {
namespace {

using test::Proxy;
using test::shown;

TEST(CheckPath, PassesTheRoutesAndRefusesTheRest) {
  // Leading slashes are skipped, and the match is on the start of the path and on case. The routes
  // differ in how they may go on: pagesX passes, but databasesX doesn't, since databases must end
  // there or be followed by a slash.
  for (const char* path : {"/pages/abc", "//search", "pages", "databases", "databases/abc/query",
                           "users/me", "users/me/anything", "pagesX", "search-anything", "blocks",
                           "data_sources/x", "blocks/b/children"}) {
    EXPECT_TRUE(check_path(path)) << path;
  }
  for (const char* path : {"databasesX", "", "/", "pages/../users", "pages/x://y", "comments",
                           "/comments", "Pages", "block", "users", "users/m", " pages"}) {
    EXPECT_FALSE(check_path(path)) << path;
  }
}

TEST(Address, IsTheBaseAndThePathAsTheParserWritesItOrNone) {
  const std::string base = "https://api.test/v1/";
  struct Row {
    const char* path;
    const char* sent;  // empty: refused
  };
  // The parser reads %2e as a dot and a backslash as a slash. So pages/%2e%2e/%2e%2e/x climbs
  // first to /v1/ and then above it, and pages/.%2e/comments ends at /v1/comments, which isn't a
  // permitted route. A plain .. is refused before parsing, even where the encoded form of the same
  // path passes.
  const Row rows[] = {
      {"/pages/abc", "https://api.test/v1/pages/abc"},
      {"//search", "https://api.test/v1/search"},
      {"databases/d b/query?x=1", "https://api.test/v1/databases/d%20b/query?x=1"},
      {"pages/%2e%2e/%2e%2e/x", ""},
      {"pages/.%2e/comments", ""},
      {"pages/%2e./comments", ""},
      {"pages\\%2e%2e\\%2e%2e\\x", ""},
      // Climbing back into another route of the API is what the parser
      // sends, and that route is checked.
      {"pages/%2E%2E/users/me", "https://api.test/v1/users/me"},
      {"pages/../users/me", ""},
  };
  for (const Row& row : rows) {
    auto got = address(base, row.path);
    EXPECT_EQ(got.value_or(""), row.sent) << row.path;
  }
}

TEST_F(Proxy, ARefusedRouteShowsThePathAsSentAndNothingIsSent) {
  start();
  // Signed in first, so that a refusal can't come from a missing account.
  sign_in(test::ACCOUNT);
  for (std::string path :
       {"/comments", "databasesX", "", "/", "pages/../users", "pages/x://y",
        "pages/%2e%2e/%2e%2e/x", "pages/.%2e/comments", "pages\\\\%2e%2e\\\\%2e%2e\\\\x"}) {
    std::string shown_path = path;
    // The paths are pasted into JSON, where a backslash is written twice, but the error shows the
    // decoded path. Each pair is cut to one, and ++at steps over the one that stays so that it
    // can't pair up again.
    for (std::size_t at = 0; (at = shown_path.find("\\\\", at)) != std::string::npos; ++at)
      shown_path.erase(at, 1);
    EXPECT_EQ(request(R"({"method":"GET","path":")" + path + R"("})"),
              "error: Quarl doesn't call Notion's " + shown_path + " route.");
  }
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(Proxy, TheMethodIsUpperCasedAndOnlyGetPostAndPatchGo) {
  start();
  // Refusals of the method come before the account is looked at.
  EXPECT_EQ(request(R"({"method":"DELETE","path":"pages/p"})"),
            "error: Quarl doesn't send DELETE to Notion.");
  EXPECT_EQ(request(R"({"method":"GET","path":"pages/p"})"),
            "error: Quarl isn't signed in to Notion.");
  sign_in(test::ACCOUNT);
  server.script("/v1/pages/p", {test::Reply::answer_with(200, R"({"ok":true})")});
  struct Row {
    const char* method;
    const char* answer;
  };
  // The method is upper-cased but not trimmed, so " get" is refused and its space shows up as a
  // double space in the message. Upper-casing reaches beyond ASCII too, turning é into É.
  const Row rows[] = {
      {"patch", R"(ok: {"status":200,"body":{"ok":true}})"},
      {"Post", R"(ok: {"status":200,"body":{"ok":true}})"},
      {" get", "error: Quarl doesn't send  GET to Notion."},
      {"delete", "error: Quarl doesn't send DELETE to Notion."},
      {"g\u00e9t", "error: Quarl doesn't send G\u00e9T to Notion."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(request(R"({"method":")" + std::string(row.method) + R"(","path":"pages/p"})"),
              row.answer)
        << row.method;
  }
  // The log holds the two accepted methods in upper case and no trace of the refused ones.
  EXPECT_EQ(paths(), (std::vector<std::string>{"PATCH /v1/pages/p", "POST /v1/pages/p"}));
}

}  // namespace
}  // namespace quarl::notion
