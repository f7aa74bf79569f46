#pragma once
// A semantic version ("1.15.0", "2.0.0-rc.1+build.5") parsed into its parts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarl::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none

  // "major.minor.patch", then "-pre" and "+build" when present.
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

// Fails with "invalid version \"<text>\": <what is wrong>".
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace quarl::config
