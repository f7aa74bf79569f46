#include "framework/access.h"

namespace quarl::framework {

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::expected<Grant, std::string> LocalOnlyAccess::admit(std::string_view command, const Caller&,
                                                         bool local) const {
  if (!local) return std::unexpected(not_allowed_text(command));
  return Grant{};
}

}  // namespace quarl::framework
