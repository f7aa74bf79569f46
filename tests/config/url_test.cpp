/*
 * Checks parse_url on accepted addresses, compared part by part, and on refused ones, where the
 * error must begin with a fixed prefix.
 */
#include "config/url.h"

#include <gtest/gtest.h>

namespace quarl::config {
namespace {

TEST(Url, ParsesSchemeHostPortAndPath) {
  struct Case {
    std::string_view text;
    Url url;
  };
  // Scheme and host are lowered and a missing path becomes "/". An unwritten port stays empty,
  // while a written one is kept even when it is the scheme's default, as 443 here; 0 is a valid
  // port.
  const Case cases[] = {
      {"http://localhost:5250/", {"http", "localhost", 5250, "/"}},
      {"HTTP://LocalHost", {"http", "localhost", std::nullopt, "/"}},
      {"https://example.test:443/a/b?c=d", {"https", "example.test", 443, "/a/b?c=d"}},
      {"http://127.0.0.1:0/", {"http", "127.0.0.1", 0, "/"}},
  };
  for (auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(*url, c.url) << c.text;
  }
  EXPECT_EQ(parse_url("http://localhost:5250/")->text(), "http://localhost:5250/");
}

TEST(Url, RefusesWhatIsNotAnAddress) {
  // 65536 is one past the largest port. User names, spaces and line breaks are refused rather than
  // stripped.
  for (std::string_view bad :
       {"", "localhost:5250", "/path", "://host/", "1http://host/", "http://", "http://:80/",
        "http://host:/", "http://host:65536/", "http://host:-1/", "http://user@host/",
        "http://ho st/", "http://host\n/"}) {
    auto url = parse_url(bad);
    ASSERT_FALSE(url) << bad;
    EXPECT_TRUE(url.error().starts_with("invalid URL \"")) << url.error();
  }
}

}  // namespace
}  // namespace quarl::config
