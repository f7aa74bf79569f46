// The window's answer to the page player's reads of films and recordings:
// the same handler call as the scheme's own request, for the media schemes
// the window was given only.
#include <gtest/gtest.h>

#include <vector>

#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "framework/webkit/media_answer.h"

namespace quarl::framework::webkit {
namespace {

// As the application's window is given them.
const std::vector<std::string> MEDIA_SCHEMES = {"vid", "rec"};

struct Seen {
  std::string scheme, method, uri, range;
  bool has_range;
};

TEST(MediaAnswer, AsksTheSchemesHandlerWithTheRangeAndGivesItsResponse) {
  std::vector<Seen> seen;
  Builder b;
  for (const char* scheme : {"vid", "rec", "img", "ota"}) {
    b.register_uri_scheme(scheme, [&seen, scheme](const App&, const SchemeRequest& r) {
      auto range = r.headers.get("range");
      seen.push_back({scheme, r.method, r.uri, std::string(range.value_or("")), range.has_value()});
      if (r.uri.ends_with("/broken.webm")) throw std::runtime_error("disk gone");
      return SchemeResponse{
          .status = 206, .headers = {{"Content-Range", "bytes 5-7/10"}}, .body = "abc"};
    });
  }
  testing::Harness h(std::move(b));
  const App& app = h.app();

  const SchemeResponse piece{
      .status = 206, .headers = {{"Content-Range", "bytes 5-7/10"}}, .body = "abc"};
  EXPECT_EQ(answer_media(app, MEDIA_SCHEMES, "vid://localhost/a.webm", "bytes=5-"), piece);
  EXPECT_EQ(answer_media(app, MEDIA_SCHEMES, "rec://localhost/x.wav?t=1", "bytes=5-7"), piece);
  EXPECT_EQ(answer_media(app, MEDIA_SCHEMES, "rec://localhost/x.wav", ""), piece);
  // A handler that fails answers as it does for the scheme's request.
  EXPECT_EQ(answer_media(app, MEDIA_SCHEMES, "vid://localhost/broken.webm", "bytes=0-").status,
            500);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].scheme, "vid");
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].uri, "vid://localhost/a.webm");
  EXPECT_EQ(seen[0].range, "bytes=5-");
  EXPECT_EQ(seen[1].scheme, "rec");
  EXPECT_EQ(seen[1].uri, "rec://localhost/x.wav?t=1");
  EXPECT_EQ(seen[1].range, "bytes=5-7");
  EXPECT_FALSE(seen[2].has_range) << "no range asked, no header sent";

  // Nothing but films and recordings is read this way.
  seen.clear();
  for (const char* uri : {"img://localhost/p.png", "ota://localhost/u", "quarl://localhost/",
                          "vid:/a.webm", "vidx://localhost/a.webm", "", "vid"}) {
    EXPECT_EQ(answer_media(app, MEDIA_SCHEMES, uri, "bytes=0-").status, 403) << uri;
  }
  EXPECT_TRUE(seen.empty());

  // The schemes are the window's to say: one it was not given is refused,
  // and with none every address is.
  EXPECT_EQ(answer_media(app, {"rec"}, "vid://localhost/a.webm", "bytes=0-").status, 403);
  EXPECT_EQ(answer_media(app, {"rec"}, "rec://localhost/x.wav", "bytes=0-"), piece);
  EXPECT_EQ(answer_media(app, {}, "rec://localhost/x.wav", "bytes=0-").status, 403);
  EXPECT_EQ(answer_media(app, {"img"}, "img://localhost/p.png", "").status, 206);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].scheme, "rec");
  EXPECT_EQ(seen[1].scheme, "img");
}

}  // namespace
}  // namespace quarl::framework::webkit
