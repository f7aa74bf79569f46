/*
 * Checks that version text splits into its parts and prints back unchanged, and that malformed
 * text is refused with an error quoting it.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

namespace quarl::config {
namespace {

TEST(SemVer, ParsesItsParts) {
  auto v = parse_semver("1.15.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (SemVer{1, 15, 0, "", ""}));
  EXPECT_EQ(v->text(), "1.15.0");

  // A leading zero is fine in the build part ("05") but not in a numeric pre-release part, so
  // "1.15.0-01" is refused below.
  auto full = parse_semver("2.0.10-rc.1+build.05");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SemVer{2, 0, 10, "rc.1", "build.05"}));
  EXPECT_EQ(full->text(), "2.0.10-rc.1+build.05");
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // The last entry has 20 digits and overflows 64 bits.
  for (std::string_view bad :
       {"", "1.15", "1.15.0.1", "01.15.0", "1.15.x", "1..0", "1.15.0-", "1.15.0+", "1.15.0-01",
        "1.15.0-a..b", " 1.15.0", "-1.15.0", "99999999999999999999.0.0"}) {
    auto v = parse_semver(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_TRUE(v.error().starts_with("invalid version \"" + std::string(bad) + "\": "))
        << v.error();
  }
}

}  // namespace
}  // namespace quarl::config
