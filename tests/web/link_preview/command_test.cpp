// The link_preview command through the harness by name, against loopback
// servers playing the sites: what is refused before any request, what is
// sent, redirects, statuses, and how much of a body is read.

#include "web/link_preview/command.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>

#include "app/commands/handler.h"
#include "app/seams.h"
#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "web/link_preview/settings.h"
#include "support/http_server.h"
#include "support/raw_http_server.h"

namespace quarl::link_preview {
namespace {

using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::RawReply;
using quarl::testing::RawServer;
using quarl::testing::Reply;
using quarl::testing::TestServer;

// Previews are asked of two loopback servers: one gives ordinary replies and counts requests, the
// other sends exact bytes, so it can promise more than it delivers or fall silent. start() builds
// a harness with a chosen time-out, and preview() needs it to have run, since it invokes the
// command through that harness. The answer's text is often paired with a second witness: the
// number of requests, or that the client left before the promised body came.
const char* const UNREACHABLE = "error: The page couldn't be reached.";

// The lambda keeps its own copy of the settings, because it runs after this function's parameter
// may be gone.
framework::Builder with_settings(Settings settings) {
  framework::Builder b;
  b.setup([settings](const framework::App& app) -> std::expected<void, std::string> {
    app::manage_seams(app, app::system_seams());
    app.manage(std::make_shared<Settings>(settings));
    return {};
  });
  b.invoke_handler(commands::invoke_handler);
  return b;
}

// A page of these bytes with this head's header lines.
RawReply page(std::string body, std::vector<std::string> headers) {
  // The length given here is the true one. Tests that want a body to stall or break off overwrite
  // the head afterwards with a larger promise.
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  return {RawReply::head_of(200, headers), std::move(body)};
}

class Previews : public ::testing::Test {
 protected:
  TestServer server;
  RawServer raw;

  // A time-out far past the harness's wait: a preview that waited for a
  // body it should not read would never be answered.
  void start(std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
    h_ = std::make_unique<Harness>(with_settings(Settings{timeout, ""}));
  }
  std::string preview(const std::string& url) {
    // The address goes through the JSON writer, since some tests put tabs and line breaks in it.
    return shown(
        h_->invoke("link_preview", R"({"url":)" + json::to_compact(json::Value(url)) + "}"));
  }
  std::string base() const { return server.base(); }
  std::string port() const { return std::to_string(server.port()); }

 private:
  std::unique_ptr<Harness> h_;
};

TEST_F(Previews, TheAddressIsTrimmedCheckedAndSentInItsNormalForm) {
  start();
  server.script("/", {Reply::answer_with(200, "<title>Home</title>", "text/html")});
  // The white space goes, scheme and host are put in lower case, and the empty path becomes "/".
  EXPECT_EQ(
      preview(" \t HTTP://LOCALHOST:" + port() + " \n"),
      R"(ok: {"url":"http://localhost:)" + port() + R"(/","title":"Home","site":"localhost"})");
  ASSERT_EQ(server.requests(), 1u);
  const auto sent = server.log().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/");
  EXPECT_EQ(sent.header("User-Agent"), "Mozilla/5.0 (compatible; QuarlLinkPreview/1.0)");
  EXPECT_EQ(sent.header("Accept"), "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1");

  // These parse as addresses but have another scheme, which earns a different sentence from text
  // that is no web address at all.
  for (std::string other :
       {std::string("mailto:someone@example.com"), "ftp://127.0.0.1:" + port() + "/f",
        std::string("file:///etc/passwd"), std::string("javascript:alert(1)")}) {
    EXPECT_EQ(preview(other), "error: Only web pages have previews.") << other;
  }
  for (std::string bad : {std::string("example.com"), "127.0.0.1:" + port(), std::string(),
                          std::string("   "), std::string("http://"), std::string("//x/")}) {
    EXPECT_EQ(preview(bad), "error: That isn't a web address.") << bad;
  }
  // Still the one request from the start. Two of the refused addresses name this server's own
  // port, so a request for them could have been counted.
  EXPECT_EQ(server.requests(), 1u);
}

TEST_F(Previews, RedirectsAreFollowedFiveTimesAndOnlyToWebAddresses) {
  start();
  server.script("/final", {Reply::answer_with(200, "<p>no head", "text/html")});
  server.script("/r", {Reply::redirect_to("http://localhost:" + port() + "/final")});
  // The preview reports where the redirects ended, not the address asked for, and its site comes
  // from that final host.
  EXPECT_EQ(preview(base() + "/r"),
            R"(ok: {"url":"http://localhost:)" + port() + R"(/final","site":"localhost"})");
  // /r1 goes to /r2 and on; /r6 answers the page.
  for (int i = 1; i <= 6; ++i) {
    server.script("/r" + std::to_string(i), {Reply::redirect_to("/r" + std::to_string(i + 1))});
  }
  server.script("/r7", {Reply::answer_with(200, "<title>Seven</title>", "text/html")});
  // From /r2 the redirects lead to /r3, /r4, /r5, /r6 and /r7: five, the most that are followed.
  EXPECT_EQ(preview(base() + "/r2"),
            R"(ok: {"url":")" + base() + R"(/r7","title":"Seven","site":"127.0.0.1"})");
  // Earlier previews were counted too, so only the growth is compared: /r1 to /r6 are asked for,
  // and /r7 is not.
  const std::size_t before = server.requests();
  EXPECT_EQ(preview(base() + "/r1"), UNREACHABLE);
  EXPECT_EQ(server.requests(), before + 6);  // the sixth redirect is not followed

  // The ftp target names the live server and a page it does have, so nothing but the scheme stands
  // in the way.
  for (std::string target :
       {"ftp://127.0.0.1:" + port() + "/final", std::string("file:///etc/hosts"),
        std::string("gopher://127.0.0.1/")}) {
    server.script("/away", {Reply::redirect_to(target)});
    EXPECT_EQ(preview(base() + "/away"), UNREACHABLE) << target;
  }
}

TEST_F(Previews, AStatusOutsideSuccessIsToldAndNothingAnsweringIsUnreachable) {
  // The short time-out is for /silent, which would otherwise take a minute to fail.
  start(std::chrono::milliseconds(300));
  server.script("/gone", {Reply::answer_with(404, "<title>Not here</title>", "text/html")});
  EXPECT_EQ(preview(base() + "/gone"), "error: The page answered 404.");
  // Without a Location there is nowhere to go, so the redirect's own status is told like any other
  // outside success.
  raw.script("/moved", {RawReply::head_of(301, {"Content-Length: 0"}), ""});
  EXPECT_EQ(preview(raw.base() + "/moved"), "error: The page answered 301.");
  raw.script("/silent", {"", "", true});
  EXPECT_EQ(preview(raw.base() + "/silent"), UNREACHABLE);
  EXPECT_EQ(preview("http://127.0.0.1:" + std::to_string(TestServer::closed_port()) + "/"),
            UNREACHABLE);
}

TEST_F(Previews, OnlyAnHtmlAnswerHasItsBodyRead) {
  start();
  const std::string title = "<title>T</title>";
  // The head, then nothing: a preview that read this body would wait.
  RawReply png = page("", {"Content-Type: image/png"});
  // page() wrote a length of 0, which would have ended the body at once. With 100,000 bytes
  // promised and none sent, reading it would show as a hang.
  png.head = RawReply::head_of(200, {"Content-Type: image/png", "Content-Length: 100000"});
  png.then_silence = true;
  raw.script("/png", png);
  EXPECT_EQ(preview(raw.base() + "/png"),
            R"(ok: {"url":")" + raw.base() + R"(/png","site":"127.0.0.1"})");
  // The client has let go of the connection instead of holding it for the promised bytes.
  EXPECT_TRUE(raw.wait_client_left(0));

  raw.script("/none", page(title, {}));
  EXPECT_EQ(preview(raw.base() + "/none"),
            R"(ok: {"url":")" + raw.base() + R"(/none","title":"T","site":"127.0.0.1"})");
  ASSERT_FALSE(raw.log()[1].header("Content-Type").has_value());
  struct Row {
    const char* type;
    bool read;
  };
  // The same page is served under each type, so the title in the answer shows whether the body was
  // read. The type with a control character counts as no type, and the body is read.
  const Row rows[] = {{"text/HTML", false},
                      {"text/html; charset=utf-8", true},
                      {"application/xhtml+xml", true},
                      {"text/plain", false},
                      {"image/png\x7f", true}};
  for (const Row& row : rows) {
    raw.script("/typed", page(title, {std::string("Content-Type: ") + row.type}));
    const std::string site = R"("site":"127.0.0.1"})";
    EXPECT_EQ(preview(raw.base() + "/typed"), R"(ok: {"url":")" + raw.base() + "/typed\"," +
                                                  (row.read ? R"("title":"T",)" : "") + site)
        << row.type;
  }
}

TEST_F(Previews, TheBodyIsReadUpToItsHeadOrHalfAMebibyteAndAsFarAsItCame) {
  start();
  // The head ends: the rest is never waited for.
  RawReply closed = page("<head><title>Short</title></HEAD>", {"Content-Type: text/html"});
  closed.head = RawReply::head_of(200, {"Content-Type: text/html", "Content-Length: 9000000"});
  closed.then_silence = true;
  raw.script("/closed", closed);
  EXPECT_EQ(preview(raw.base() + "/closed"),
            R"(ok: {"url":")" + raw.base() + R"(/closed","title":"Short","site":"127.0.0.1"})");
  EXPECT_TRUE(raw.wait_client_left(0));

  // A head that never closes: 524,288 bytes are read, the value cut at the
  // last of them, and then the request ends though more was promised.
  std::string body = R"(<meta name="description" content="Early">)";
  const std::string tag = R"(<meta property="og:site_name" content="Cu)";
  // The spaces are counted so that the unfinished tag ends exactly on byte 524,288, at "Cu". The
  // final "t" and the whole og:title tag lie past it, so the site is "Cu" and there is no title.
  // The subtraction is unsigned, so the two tags together must stay shorter than the limit.
  body += std::string(HEAD_LIMIT - body.size() - tag.size(), ' ') + tag;
  ASSERT_EQ(body.size(), HEAD_LIMIT);
  body += R"(t"><meta property="og:title" content="Late">)" + std::string(200'000, ' ');
  RawReply open = page(body, {"Content-Type: text/html"});
  open.head = RawReply::head_of(200, {"Content-Type: text/html", "Content-Length: 9000000"});
  open.then_silence = true;
  raw.script("/open", open);
  EXPECT_EQ(preview(raw.base() + "/open"),
            R"(ok: {"url":")" + raw.base() + R"(/open","site":"Cu","description":"Early"})");
  EXPECT_TRUE(raw.wait_client_left(1));

  // A body that stalls is used as far as it came, at the time-out.
  start(std::chrono::milliseconds(300));
  // The page stops inside a tag with no attributes yet; the title before it still counts.
  RawReply stalls = page("<head><title>Partial</title><meta", {"Content-Type: text/html"});
  stalls.head = RawReply::head_of(200, {"Content-Type: text/html", "Content-Length: 9000"});
  stalls.then_silence = true;
  raw.script("/stalls", stalls);
  EXPECT_EQ(preview(raw.base() + "/stalls"),
            R"(ok: {"url":")" + raw.base() + R"(/stalls","title":"Partial","site":"127.0.0.1"})");
  // One that breaks off, too.
  RawReply cut = page("<title>Cut</title>", {"Content-Type: text/html"});
  // then_silence is left unset, so here the end of the connection stops the reading, not the
  // time-out.
  cut.head = RawReply::head_of(200, {"Content-Type: text/html", "Content-Length: 9000"});
  raw.script("/cut", cut);
  EXPECT_EQ(preview(raw.base() + "/cut"),
            R"(ok: {"url":")" + raw.base() + R"(/cut","title":"Cut","site":"127.0.0.1"})");
}

TEST_F(Previews, TheBodyIsUtf8WhateverThePageDeclares) {
  start();
  // In UTF-8 the byte E9 opens a sequence of three, and the space after it can't continue one, so
  // it becomes a replacement character; E8 before "m" goes the same way. C3 A9 is a whole sequence
  // and survives, though under the declared charset it would be two letters.
  raw.script("/latin", page("<title>caf\xe9 cr\xe8me \xc3\xa9</title>",
                            {"Content-Type: text/html; charset=iso-8859-1"}));
  EXPECT_EQ(preview(raw.base() + "/latin"),
            R"(ok: {"url":")" + raw.base() +
                "/latin\",\"title\":\"caf\uFFFD cr\uFFFDme \u00e9\",\"site\":\"127.0.0.1\"}");
}

TEST_F(Previews, TheSiteIsTheFinalHostLessItsLeadingWwws) {
  start();
  server.script("/", {Reply::answer_with(200, "<p>", "text/html")});
  struct Row {
    const char* host;
    const char* site;
  };
  for (Row row : {Row{"www.localhost", "localhost"}, Row{"www.www.localhost", "localhost"},
                  Row{"www2.localhost", "www2.localhost"}, Row{"WWW.LocalHost", "localhost"}}) {
    const std::string url = std::string("http://") + row.host + ":" + port() + "/";
    std::string lower = row.host;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(preview(url), R"(ok: {"url":"http://)" + lower + ":" + port() + R"(/","site":")" +
                                row.site + R"("})")
        << row.host;
  }
  // A site the page names wins over the host.
  server.script(
      "/named",
      {Reply::answer_with(200, R"(<meta property="og:site_name" content="Named">)", "text/html")});
  // From the host alone the site would be "localhost", so "Named" can only have come from the
  // page.
  EXPECT_EQ(preview("http://www.localhost:" + port() + "/named"),
            R"(ok: {"url":"http://www.localhost:)" + port() + R"(/named","site":"Named"})");
}

// The redirect chain above is laid out for a limit of five, so it has to change along with that
// constant. 524,288 is 512 times 1,024.
TEST(LinkPreviewSettings, APreviewHasEightSecondsAndFiveRedirects) {
  EXPECT_EQ(Settings{}.total_timeout, std::chrono::milliseconds(8'000));
  EXPECT_EQ(MAX_REDIRECTS, 5);
  EXPECT_EQ(HEAD_LIMIT, 524'288u);
}

}  // namespace
}  // namespace quarl::link_preview
