#pragma once
// The built-in manifests, built once for a test program.

#include "config/acl/manifests.h"

namespace quarl::acl::test {

inline const Manifests& manifests() {
  static const Manifests m = builtin_manifests();
  return m;
}

}  // namespace quarl::acl::test
