/*
 * Checks the address parser and its helpers against tables of inputs and exact results. Accepted
 * addresses go through normalize, whose output must also survive a second pass unchanged; refused
 * ones go through parse, which must give the expected reason text. The last two tests call the
 * IPv6 and percent-decoding helpers directly, so a fault there shows apart from whole addresses.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include "url/host.h"
#include "url/percent.h"

namespace quarl::url {
namespace {

TEST(WebUrl, WritesAddressesBackInTheirNormalForm) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      // The application's own links: not a special scheme, so the host is
      // opaque and keeps its letter case.
      {"voradodi://new?x=1", "voradodi://new?x=1"},
      {"VORADODI://Host/a/../b/./c", "voradodi://Host/b/c"},
      {"voradodi://h/%2e%2E/x", "voradodi://h/x"},
      {"voradodi://x/a/%2e./b", "voradodi://x/b"},
      {"voradodi:///x", "voradodi:///x"},
      {"voradodi:", "voradodi:"},
      {"  voradodi://x\n/y\t ", "voradodi://x/y"},
      {"voradodi://ü/", "voradodi://%C3%BC/"},
      {"voradodi://h/é?é#é", "voradodi://h/%C3%A9?%C3%A9#%C3%A9"},
      {"voradodi:a b?c", "voradodi:a b?c"},
      {"voradodi:é", "voradodi:%C3%A9"},
      {"voradodi://h/a^b", "voradodi://h/a^b"},
      {"voradodi://x/\\y", "voradodi://x/\\y"},
      {"voradodi://x/?q=a b'c#f\"<>", "voradodi://x/?q=a%20b'c#f%22%3C%3E"},
      {"voradodi://x#a#b", "voradodi://x#a#b"},
      {"voradodi://x/%zz", "voradodi://x/%zz"},
      {"voradodi://u:p@h:0/", "voradodi://u:p@h:0/"},
      {"voradodi://x:/", "voradodi://x/"},
      {"voradodi:/a/..//x", "voradodi:/.//x"},
      {"voradodi://[::ffff:1.2.3.4]/", "voradodi://[::ffff:102:304]/"},
      {"mailto:A@B.c", "mailto:A@B.c"},
      // Special schemes: domains lower-cased and made ASCII, default ports
      // dropped, "\" read as "/", IPv4 in every spelling.
      {"HTTP://X.COM/%7E?q=a b'c#f g`h", "http://x.com/%7E?q=a%20b%27c#f%20g%60h"},
      {"http://EXAMPLE.com:80/a b", "http://example.com/a%20b"},
      {"http://x/{}|`", "http://x/%7B%7D|%60"},
      {"http://münchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://ＥＸＡＭＰＬＥ.com/", "http://example.com/"},
      {"http://%41.com/", "http://a.com/"},
      {"http://a..b/", "http://a..b/"},
      {"http://-a-.com/", "http://-a-.com/"},
      {"https://x:443", "https://x/"},
      {"http://x:0080/", "http://x/"},
      {"http:\\\\x\\y", "http://x/y"},
      {"http:x", "http://x/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://u:@x/", "http://u@x/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0300.0250.1/", "http://192.168.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://1.2.3./", "http://1.2.0.3/"},
      {"http://[0:0:1:0:0:0:0:1]:8080/", "http://[0:0:1::1]:8080/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"file://localhost/etc", "file:///etc"},
      {"file://C|/x", "file:///C:/x"},
      {"file:c:\\a\\b", "file:///c:/a/b"},
      {"file:///C:/a/../..", "file:///C:/"},
  };
  for (const auto& c : cases) {
    auto href = normalize(c.input);
    // Stops before the dereference below. The streamed text is evaluated only on failure, so parse
    // runs again, and error() is asked for, only when normalize gave nothing.
    ASSERT_TRUE(href) << c.input << ": " << parse(c.input).error();
    EXPECT_EQ(*href, c.href) << c.input;
    EXPECT_EQ(normalize(*href), *href) << "the normal form is its own: " << c.input;
  }
}

TEST(WebUrl, RefusesWhatIsNoAddress) {
  struct Case {
    std::string_view input;
    std::string_view reason;
  };
  const Case cases[] = {
      {"/x", "relative URL without a base"},
      {"1voradodi://x", "relative URL without a base"},
      {"://x", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"voradodi://a b/", "invalid domain character"},
      {"voradodi://a<b/", "invalid domain character"},
      {"voradodi://[::1/", "invalid IPv6 address"},
      {"voradodi://[::1]x/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://a%2Fb/", "invalid domain character"},
      {"http://u@/", "empty host"},
      {"http:///", "empty host"},
      {"http://x:65536", "invalid port number"},
      {"http://x:8a/", "invalid port number"},
      {"http://xn--abc/", "invalid international domain name"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://192.168.0.257/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://foo.0x/", "invalid IPv4 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1.2.3.04]/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_FALSE(url) << c.input << " read as " << url->href();
    EXPECT_EQ(url.error(), c.reason) << c.input;
  }
}

TEST(WebUrl, Ipv6PiecesAndTheirText) {
  // The zero runs here are two pieces long (indexes 1 and 2) and three long (4 to 6).
  auto a = parse_ipv6("1:0:0:2:0:0:0:3");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Ipv6{1, 0, 0, 2, 0, 0, 0, 3}));
  EXPECT_EQ(ipv6_text(*a), "1:0:0:2::3");  // the longer run is the one left out
  EXPECT_EQ(ipv6_text(Ipv6{1, 0, 0, 2, 3, 0, 0, 4}),
            "1::2:3:0:0:4");  // the first of two equal runs
  EXPECT_EQ(ipv6_text(Ipv6{1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7");  // one zero stays
  EXPECT_EQ(ipv6_text(Ipv6{}), "::");
  EXPECT_EQ(ipv6_text(Ipv6{0xABCD, 0, 0, 0, 0, 0, 0, 1}), "abcd::1");
}

// The lenient decoder keeps a malformed escape as written; the strict one,
// which the window's page and call addresses use, refuses the whole text.
TEST(PercentDecode, MalformedEscapesStayOrFail) {
  struct Case {
    std::string_view text, lenient;
    // No value means refused, which differs from empty text: "" decodes to "" in both decoders.
    std::optional<std::string_view> strict;
  };
  // The "%00" row gives its length because a string_view made from "\0" alone would stop at the
  // NUL and be empty.
  const Case cases[] = {
      {"plugin%3Aopener%7copen_url", "plugin:opener|open_url", "plugin:opener|open_url"},
      {"a%20b", "a b", "a b"},
      {"%41%", "A%", std::nullopt},
      {"x%4", "x%4", std::nullopt},
      {"%zz1", "%zz1", std::nullopt},
      {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.lenient) << c.text;
    EXPECT_EQ(percent_decode_strict(c.text), c.strict) << c.text;
  }
}

}  // namespace
}  // namespace quarl::url
