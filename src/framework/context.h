#pragma once
// The context the application is built from: what is fixed when the program
// is built. The compiled-in configuration fills it; until then the defaults
// below let the layer run.

#include <memory>
#include <string>

#include "framework/access.h"
#include "framework/assets.h"

namespace quarl::framework {

struct Context {
  // Names the application's own data and cache folders.
  std::string identifier = "com.orvenworks.quarl";
  std::shared_ptr<const AccessControl> access = std::make_shared<LocalOnlyAccess>();
  std::shared_ptr<const Assets> assets = std::make_shared<NoAssets>();
};

}  // namespace quarl::framework
