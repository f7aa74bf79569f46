/*
 * Fills the package record from fixed texts; only the version has to be parsed, so its parse error
 * is the one failure and goes out unchanged.
 */
#include "config/package_info.h"

#include "config/config.h"

namespace quarl::config {

std::expected<PackageInfo, std::string> package_info() {
  auto version = parse_semver(VERSION_TEXT);
  if (!version) return std::unexpected(version.error());
  return PackageInfo{
      .name = std::string(PRODUCT_NAME),
      .version = *version,
      .authors = "Orvenworks",
      .description = "Quarl: a mobile-first markdown notes app built on Corvane UI.",
      .crate_name = "quarl",
  };
}

}  // namespace quarl::config
