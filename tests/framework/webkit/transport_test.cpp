// The window's transport without a window: how a page call is read off the
// engine's request, how answers and events go back, how the page is served.
#include <gtest/gtest.h>

#include "framework/webkit/bridge.h"
#include "framework/webkit/ipc.h"
#include "framework/webkit/page_scheme.h"

namespace quarl::framework::webkit {
namespace {

SchemeRequest post(std::string uri, std::string body, std::optional<std::string> origin) {
  SchemeRequest r{.method = "POST", .uri = std::move(uri), .headers = {}, .body = std::move(body)};
  if (origin) r.headers.add("Origin", *origin);
  return r;
}

TEST(PageCall, CommandPayloadAndCallerComeFromTheRequest) {
  auto call = read_page_call(
      post("ipc://localhost/plugin%3Aopener%7Copen_url", R"({"url":"x"})", "quarl://localhost"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "plugin:opener|open_url");
  EXPECT_FALSE(call->payload.is_bytes());
  EXPECT_EQ(call->payload.data(), R"({"url":"x"})");
  EXPECT_EQ(call->caller.url, "quarl://localhost/");

  auto bytes = read_page_call(
      post("ipc://localhost/put?bytes", std::string("\0\1", 2), "quarl://localhost"));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->payload.is_bytes());
  EXPECT_EQ(bytes->payload.data().size(), 2u);

  auto empty = read_page_call(post("ipc://localhost/list_notes", "", "quarl://localhost"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payload.data(), "{}");
}

TEST(PageCall, TheBridgesCallNumberComesWithTheQuery) {
  struct Case {
    const char* uri;
    bool bytes;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"ipc://localhost/list_notes?answer=7", false, 7},
      {"ipc://localhost/put?bytes&answer=18446744073709551615", true, 18446744073709551615u},
      {"ipc://localhost/put?answer=3&bytes", true, 3},
      {"ipc://localhost/list_notes", false, std::nullopt},
      // Not a number: the call is answered in its response, as any other.
      {"ipc://localhost/list_notes?answer=", false, std::nullopt},
      {"ipc://localhost/list_notes?answer=-1", false, std::nullopt},
      {"ipc://localhost/list_notes?answer=7x", false, std::nullopt},
      {"ipc://localhost/list_notes?answer=18446744073709551616", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(post(c.uri, "", "quarl://localhost"));
    ASSERT_TRUE(call) << c.uri;
    EXPECT_EQ(call->command, c.uri[16] == 'l' ? "list_notes" : "put") << c.uri;
    EXPECT_EQ(call->payload.is_bytes(), c.bytes) << c.uri;
    EXPECT_EQ(call->number, c.number) << c.uri;
  }
}

TEST(PageCall, OnlyTextAScriptCarriesUnchangedGoesByScript) {
  EXPECT_TRUE(fits_script(R"(["a\u0000b","é   ★ 𝄞"])"));
  EXPECT_FALSE(fits_script(std::string("\"a\0b\"", 5)));  // a NUL would end the text
  EXPECT_FALSE(fits_script("\"a\xff\""));                 // the page decodes it to U+FFFD
  EXPECT_FALSE(fits_script("\"\xed\xa0\x80\""));          // a surrogate
  const auto delivered = delivered_response();
  EXPECT_EQ(delivered.status, 202);
  EXPECT_EQ(delivered.body, "");
  EXPECT_EQ(delivered.headers.get("Access-Control-Allow-Origin"), "*");
}

TEST(PageCall, NoTrustworthyOriginMeansNoAddress) {
  // An opaque origin, or none at all, can never pass for the application's
  // own page; the access control then refuses the call.
  for (std::optional<std::string> origin :
       {std::optional<std::string>("null"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    auto call = read_page_call(post("ipc://localhost/list_notes", "{}", origin));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->caller.url, "");
  }
  auto remote = read_page_call(post("ipc://localhost/list_notes", "{}", "http://127.0.0.1:8080"));
  EXPECT_EQ(remote->caller.url, "http://127.0.0.1:8080/");
}

TEST(PageCall, RequestsThatAreNoCallAreRefused) {
  SchemeRequest get = post("ipc://localhost/list_notes", "", "quarl://localhost");
  get.method = "GET";
  EXPECT_EQ(read_page_call(get).error().status, 405);
  EXPECT_EQ(read_page_call(post("ipc://localhost/", "", "quarl://localhost")).error().status, 404);
  EXPECT_EQ(read_page_call(post("ipc://localhost/bad%4", "", "quarl://localhost")).error().status,
            404);
  EXPECT_EQ(read_page_call(post("ipc://localhost/bad%zz", "", "quarl://localhost")).error().status,
            404);
  EXPECT_EQ(read_page_call(post("img://localhost/x", "", "quarl://localhost")).error().status, 404);
}

TEST(PageCall, AnswersTravelAsStatusAndBody) {
  auto ok = answer_response(Answer(R"({"a":1})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  EXPECT_EQ(ok.headers.get("content-type"), "application/json");
  auto err = answer_response(std::unexpected(std::string("the note was deleted or changed")));
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.body, "the note was deleted or changed");
  // A refused page must still be able to read why.
  EXPECT_EQ(err.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight_response().status, 204);
}

TEST(Bridge, EventTextsNeverRunAsCode) {
  const std::string script =
      event_script({"quarl://link", "{\"t\":\"\\\"</script>\xE2\x80\xA8\"}"});
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  EXPECT_TRUE(
      script.starts_with("window.__quarlDeliver && window.__quarlDeliver(\"quarl://link\", \""));
}

TEST(Bridge, AnAnswerByScriptLandsOnlyInTheCallersOrigin) {
  EXPECT_EQ(answer_script(42, "quarl://localhost"),
            "return location.origin === \"quarl://localhost\" && "
            "window.__quarlAnswer(42, text) === true;");
  // The origin is the engine's, but it is quoted as any text would be.
  EXPECT_EQ(answer_script(1, "a\"</script>"),
            "return location.origin === \"a\\\"\\u003c/script>\" && "
            "window.__quarlAnswer(1, text) === true;");
}

TEST(Bridge, PublishesTheSchemeOriginsAndTheExtraScript) {
  const std::string script =
      bridge_script({{"img", "img://localhost/"}, {"ota", "ota://localhost/"}}, "/* click rule */");
  EXPECT_NE(script.find(R"({"img":"img://localhost/","ota":"ota://localhost/"})"),
            std::string::npos);
  EXPECT_NE(script.find("/* click rule */"), std::string::npos);
  EXPECT_NE(script.find("\"ipc://localhost/\""), std::string::npos);
}

class TableAssets final : public Assets {
 public:
  std::optional<std::string> get(std::string_view path) const override {
    if (path == "/index.html") return std::string("<!doctype html>");
    if (path == "/download/index.html") return std::string("<p>download</p>");
    if (path == "/assets/index-AbCd1234.js") return std::string("export {}");
    return std::nullopt;
  }
};

TEST(PageScheme, ServesTheAssetTableByPath) {
  TableAssets assets;
  struct Case {
    std::string method, uri;
    int status;
    std::string body, type;
  };
  const Case cases[] = {
      {"GET", "quarl://localhost/", 200, "<!doctype html>", "text/html"},
      {"GET", "quarl://localhost/index.html?x=1#top", 200, "<!doctype html>", "text/html"},
      {"GET", "quarl://localhost/download/", 200, "<p>download</p>", "text/html"},
      {"GET", "quarl://localhost/assets/index-AbCd1234.js", 200, "export {}", "text/javascript"},
      {"HEAD", "quarl://localhost/index.html", 200, "", "text/html"},
      {"GET", "quarl://localhost/INDEX.HTML", 404, "", ""},
      {"GET", "quarl://localhost/missing.js", 404, "", ""},
      {"POST", "quarl://localhost/index.html", 405, "", ""},
  };
  for (const auto& c : cases) {
    auto r = serve_page(assets, {.method = c.method, .uri = c.uri, .headers = {}, .body = {}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
    if (!c.type.empty()) {
      EXPECT_EQ(r.headers.get("Content-Type"), c.type) << c.uri;
    }
  }
}

}  // namespace
}  // namespace quarl::framework::webkit
