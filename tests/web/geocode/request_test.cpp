// What is asked of the geocoding service: the coordinates and zoom checked
// and written, the language header, and the settings.

#include "web/geocode/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "web/geocode/settings.h"

namespace quarl::geocode {
namespace {

// Tables of inputs are run straight through the functions that build a request, with no server or
// harness. reverse_url gives either an address or a sentence of refusal, language_tag and
// keep_plain_chars filter the language header, and read_settings fills the settings from a lookup
// the test supplies. The tests share no state, so they can run in any order.
TEST(ReverseUrl, ThePlaceIsCheckedBeforeTheZoomAndWrittenInPlainDecimal) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string b = "https://geo.test/";
  struct Row {
    double lat, lon;
    int zoom;
    std::string answer;  // the address, or the sentence
  };
  const std::string earth = "That isn't a place on Earth.";
  const std::string zoom = "The map has no such zoom.";
  // Numbers are written out in full: 5e-324 becomes 323 zeros and a 5, and -0.0 loses its sign.
  // NaN has a row of its own because it compares false with both limits, so a check for "too large
  // or too small" alone would let it through. The last row breaks both rules and gets the sentence
  // about the place.
  const Row rows[] = {
      {51.5, -0.127, 15, b + "reverse?format=jsonv2&lat=51.5&lon=-0.127&zoom=15&addressdetails=1"},
      {90, -180, 12, b + "reverse?format=jsonv2&lat=90&lon=-180&zoom=12&addressdetails=1"},
      {-90, 180, 15, b + "reverse?format=jsonv2&lat=-90&lon=180&zoom=15&addressdetails=1"},
      {10, -0.0, 15, b + "reverse?format=jsonv2&lat=10&lon=0&zoom=15&addressdetails=1"},
      {1e-7, 0.1 + 0.2, 12,
       b + "reverse?format=jsonv2&lat=0.0000001&lon=0.30000000000000004&zoom=12&addressdetails=1"},
      {-1e-300, 5e-324, 15,
       b + "reverse?format=jsonv2&lat=-0." + std::string(299, '0') + "1&lon=0." +
           std::string(323, '0') + "5&zoom=15&addressdetails=1"},
      {90.0001, 0, 15, earth},
      {0, 180.5, 15, earth},
      {-90.0001, 0, 15, earth},
      {0, -180.0000001, 12, earth},
      {nan, 0, 15, earth},
      {0, inf, 15, earth},
      {-inf, 0, 15, earth},
      {0, 0, 14, zoom},
      {0, 0, 0, zoom},
      {0, 0, 255, zoom},
      {100, 0, 14, earth},
  };
  for (const Row& row : rows) {
    // The row's int must lie within 0 to 255, or the cast would wrap it to another zoom.
    auto got = reverse_url(b, row.lat, row.lon, static_cast<std::uint8_t>(row.zoom));
    EXPECT_EQ(got ? *got : got.error(), row.answer) << row.lat << " " << row.lon << " " << row.zoom;
  }
}

TEST(ReverseUrl, ACoordinateReadsBackToTheSameDouble) {
  // The comparison is exact, so values such as 1.0 / 3 need all their significant digits; 12.0 is
  // there to show that no ".0" is left behind.
  for (double v : {51.5, -0.127, 1.0 / 3, -89.99999999999999, 179.123456789, 1e-5, 12.0}) {
    const std::string text = coordinate_text(v);
    EXPECT_EQ(std::stod(text), v) << text;
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with(".0")) << text;
  }
}

TEST(LanguageTag, KeepsOnlyHeaderCharactersUpToSixtyFourAndFallsBackToEnglish) {
  struct Row {
    std::string lang;
    std::string tag;
  };
  // Dropped characters don't use up the limit: after the accented letter all 64 "b" fit and the
  // "c" falls off. Carriage return, line feed and colon are dropped too, so the value stays on one
  // header line.
  const Row rows[] = {
      {"en-GB,en;q=0.9", "en-GB,en;q=0.9"},
      {"", "en"},
      {"   ", "en"},
      {"\u00e9\u00e8", "en"},
      {std::string(100, 'a'), std::string(64, 'a')},
      {"fr_FR", "frFR"},
      {"  de-DE , de ; q=0.5  ", "de-DE , de ; q=0.5"},
      {"en\r\nX-Evil: 1", "enX-Evil 1"},
      {"\u00e9" + std::string(64, 'b') + "c", std::string(64, 'b')},
      // The limit counts what is kept, then the ends are trimmed.
      {" " + std::string(63, 'z') + "  y", std::string(63, 'z')},
  };
  for (const Row& row : rows) EXPECT_EQ(language_tag(row.lang), row.tag) << row.lang;
  // The underscore and the accent are passed over, and the count of three is reached at "c",
  // before the ";".
  EXPECT_EQ(keep_plain_chars("a_b\u00e9c;d", 3), "abc");
  EXPECT_EQ(keep_plain_chars("abc", 0), "");
}

TEST(GeocodeSettings, TheBaseAndTheSiteAreSettingsWithTheirBuiltInValues) {
  auto with = [](std::string base, std::string site) {
    return read_settings([=](const char* name) -> std::string {
      if (std::string(name) == "QUARL_GEOCODE_BASE") return base;
      if (std::string(name) == "QUARL_SITE") return site;
      return "";
    });
  };
  const Settings plain = with("", "");
  EXPECT_EQ(plain.base, "https://nominatim.openstreetmap.org/");
  EXPECT_EQ(plain.site, "");
  EXPECT_EQ(plain.total_timeout, std::chrono::milliseconds(8'000));
  EXPECT_EQ(user_agent(plain.site), "VoradoDi/1.3.0");
  EXPECT_EQ(user_agent("https://pellow.example/"), "VoradoDi/1.3.0 (https://pellow.example/)");

  // A missing closing slash is added, since the path is appended directly to the base.
  EXPECT_EQ(with("http://127.0.0.1:9000", "").base, "http://127.0.0.1:9000/");
  EXPECT_EQ(with("https://geo.example/nominatim/", "").base, "https://geo.example/nominatim/");
  // Plain http is kept for the loopback address above, but for this host the built-in base is used
  // instead.
  EXPECT_EQ(with("http://geo.example/", "").base, "https://nominatim.openstreetmap.org/");
  EXPECT_EQ(with("", "https://pellow.example/").site, "https://pellow.example/");
  // A site that is refused becomes empty rather than an error, and user_agent then leaves out the
  // brackets.
  for (std::string site :
       {"pellow.example", "ftp://pellow.example/", "https://a b/", "https://x/\r\nX-Evil: 1"}) {
    EXPECT_EQ(with("", site).site, "") << site;
  }
}

}  // namespace
}  // namespace quarl::geocode
