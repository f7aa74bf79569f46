#pragma once
// The application's name and version as the framework reports them.

#include <expected>
#include <string>

#include "config/semver.h"

namespace quarl::config {

struct PackageInfo {
  std::string name;  // the product name
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package's own short name
};

// Fails only if the compiled-in version text does not parse.
std::expected<PackageInfo, std::string> package_info();

}  // namespace quarl::config
