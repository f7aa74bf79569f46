// The one reader of the QUARL_... address settings.
#include "url/base_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/stderr_capture.h"

namespace quarl {
namespace {

TEST(AddressSetting, KeepsAUsableValueElseTheFallbackSayingWhichSettingWasRefused) {
  struct Row {
    const char* value;
    std::string want;
    bool refused;
  };
  const Row rows[] = {
      {"", "https://built.in/", false},
      {"https://example.org/api", "https://example.org/api", false},
      {"http://127.0.0.1:8123/x", "http://127.0.0.1:8123/x", false},
      {"http://example.org/api", "https://built.in/", true},
      {"not an address", "https://built.in/", true},
  };
  for (const Row& row : rows) {
    // Answers for this one name alone, so a reader that looked up another name would get an empty
    // value, fall back, and fail the rows whose value must be kept.
    const base::Environment env = [&](const char* name) {
      return std::string(name) == "QUARL_SOME_BASE" ? row.value : "";
    };
    auto [got, written] = testing::capture_stderr(
        [&] { return url::address_setting(env, "QUARL_SOME_BASE", "https://built.in/"); });
    EXPECT_EQ(got, row.want) << row.value;
    if (row.refused) {
      EXPECT_EQ(written,
                "[quarl] QUARL_SOME_BASE is not an https address (nor http on a loopback host); "
                "the built-in value holds\n");
      // Works only while each refused value is non-empty and no part of the message, since
      // find("") returns 0, not npos. "not an address" passes because the message has "https"
      // before "address".
      EXPECT_EQ(written.find(row.value), std::string::npos) << "the value is never logged";
    } else {
      EXPECT_EQ(written, "") << row.value;
    }
  }
}

// For a service whose client speaks https alone, plain http is refused
// even on a loopback host.
TEST(HttpsSetting, KeepsOnlyAnHttpsValueElseTheFallbackSayingWhichSettingWasRefused) {
  struct Row {
    const char* value;
    std::string want;
    bool refused;
  };
  const Row rows[] = {
      {"", "https://built.in/", false},
      {"https://example.org/api", "https://example.org/api", false},
      {"https://127.0.0.1:8123/x", "https://127.0.0.1:8123/x", false},
      {"http://127.0.0.1:8123/x", "https://built.in/", true},
      {"http://localhost/", "https://built.in/", true},
      {"http://example.org/api", "https://built.in/", true},
      {"not an address", "https://built.in/", true},
  };
  for (const Row& row : rows) {
    const base::Environment env = [&](const char* name) {
      return std::string(name) == "QUARL_SOME_BASE" ? row.value : "";
    };
    auto [got, written] = testing::capture_stderr(
        [&] { return url::https_setting(env, "QUARL_SOME_BASE", "https://built.in/"); });
    EXPECT_EQ(got, row.want) << row.value;
    // The whole output is compared, so a refused row must write this line exactly once and the
    // others nothing.
    EXPECT_EQ(written, row.refused ? "[quarl] QUARL_SOME_BASE is not an https address; the "
                                     "built-in value holds\n"
                                   : "")
        << row.value;
  }
}

TEST(AddressSetting, TheSystemEnvironmentIsTheProcessOne) {
  ::setenv("QUARL_TEST_BASE_SETTING", "https://example.org/", 1);
  EXPECT_EQ(base::system_environment("QUARL_TEST_BASE_SETTING"), "https://example.org/");
  // The fallback is empty here, so the address can only come from the process environment.
  EXPECT_EQ(url::address_setting(base::system_environment, "QUARL_TEST_BASE_SETTING", ""),
            "https://example.org/");
  ::unsetenv("QUARL_TEST_BASE_SETTING");
  // An unset variable reads as empty text, which the rows above show to mean a silent fallback.
  EXPECT_EQ(base::system_environment("QUARL_TEST_BASE_SETTING"), "");
}

}  // namespace
}  // namespace quarl
