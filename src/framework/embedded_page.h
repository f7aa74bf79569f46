#pragma once
// The page the program carries, as the update code meets it: its files, to
// compare a bundle with and to take unchanged files from, and the address
// the scheme that serves the bundles is at, for the loader.

#include <string>

#include "framework/assets.h"

namespace quarl::framework {

struct EmbeddedPage {
  const Assets& assets;
  std::string origin;  // ends in "/"
};

}  // namespace quarl::framework
