#include "framework/webkit/permissions.h"

#include <algorithm>

namespace quarl::framework::webkit {

bool grants_permission(PermissionKind kind, std::string_view address,
                       std::span<const std::string> own_origins) {
  if (kind != PermissionKind::microphone) return false;
  // An origin ends in "/", so a prefix match cannot take "quarl://localhost.x/"
  // for "quarl://localhost/".
  return std::ranges::any_of(own_origins, [&](const std::string& origin) {
    return origin.ends_with('/') && origin.find("://") != std::string::npos &&
           address.starts_with(origin);
  });
}

}  // namespace quarl::framework::webkit
