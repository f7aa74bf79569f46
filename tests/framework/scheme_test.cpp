// URI schemes: a handler's response reaches the page as it was made.
#include "framework/scheme.h"

#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/testing/harness.h"

namespace quarl::framework {
namespace {

using testing::Harness;

// Registers handlers for URI schemes and checks what a caller gets back from them, byte for byte.
// Two tests go through a Harness, whose fetch hands the request to the loop's thread and waits for
// the response; the last calls serve on a bare App and takes the response in a callback. The
// handlers write to locals of the test by reference, which are read after the fetch or serve has
// returned.
TEST(Scheme, ResponseReachesTheCallerUnchanged) {
  // Fourteen bytes with the length given, since the first is zero: thirteen written out and the
  // literal's own closing zero. That matches the range 0-13.
  const std::string body("\x00\xff partial \r\n", 14);
  SchemeRequest got;
  std::thread::id served_on;
  Builder b;
  b.register_uri_scheme("vid", [&](const App&, const SchemeRequest& req) {
    // Copied, because the request is just lent to the handler for the call.
    got = req;
    served_on = std::this_thread::get_id();
    return SchemeResponse{
        .status = 206,
        .headers = {{"Content-Range", "bytes 0-13/99"}, {"X-Twice", "a"}, {"x-twice", "b"}},
        .body = body,
    };
  });
  Harness h(std::move(b));
  ASSERT_EQ(h.app().origin("vid"), "vid://localhost/");

  SchemeRequest sent{.method = "POST",
                     .uri = h.app().origin("vid") + "film.mp4?x=1",
                     .headers = {{"Range", "bytes=0-13"}},
                     .body = std::string("\x01\x00", 2)};
  SchemeResponse r = h.fetch(sent);
  EXPECT_EQ(r,
            (SchemeResponse{
                .status = 206,
                .headers = {{"Content-Range", "bytes 0-13/99"}, {"X-Twice", "a"}, {"x-twice", "b"}},
                .body = body,
            }));
  // Both spellings of the repeated header are kept in order; a lookup ignores case and gives the
  // first.
  EXPECT_EQ(r.headers.get("x-TWICE"), "a");
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.uri, "vid://localhost/film.mp4?x=1");
  EXPECT_EQ(got.headers, sent.headers);
  EXPECT_EQ(got.body, sent.body);
  EXPECT_EQ(served_on, h.loop_thread());
}

TEST(Scheme, UnknownSchemeAndFailingHandlerAnswerErrorStatuses) {
  Builder b;
  b.register_uri_scheme("img", [](const App&, const SchemeRequest&) -> SchemeResponse {
    throw std::runtime_error("disk on fire");
  });
  Harness h(std::move(b));
  // The exception becomes a status and does not escape to the caller.
  EXPECT_EQ(h.fetch({.uri = "img://localhost/a.png"}).status, 500);
  // No handler is registered for rec here, so the answer is 404 and not 500.
  EXPECT_EQ(h.fetch({.uri = "rec://localhost/a.wav"}).status, 404);
}

TEST(Scheme, ServeAnswersThroughTheResponderBeforeReturning) {
  auto app = Builder()
                 .register_uri_scheme("ota",
                                      [](const App&, const SchemeRequest& r) {
                                        return SchemeResponse{.status = 200, .body = r.uri};
                                      })
                 .build({});
  ASSERT_TRUE(app);
  int calls = 0;
  SchemeResponse got;
  // There is no loop to wait for: the callback has run by the time serve returns, so the locals it
  // refers to can be read straight away.
  app->serve("ota", {.uri = "ota://localhost/index.html"}, [&](SchemeResponse r) {
    ++calls;
    got = std::move(r);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got.body, "ota://localhost/index.html");
}

}  // namespace
}  // namespace quarl::framework
