/*
 * Words the refusals a page is shown and supplies the plain answers: a command is judged solely by
 * whether its page is local, and no address is let open.
 */
#include "framework/access.h"

#include "base/echo.h"

namespace quarl::framework {

std::string not_allowed_text(std::string_view command) {
  return "Command " + base::echoed(command) + " not allowed by ACL";
}

std::string open_url_refused_text(std::string_view url, std::optional<std::string_view> with) {
  std::string text = "Not allowed to open url " + base::echoed(url);
  if (with) text += " with " + base::echoed(*with);
  return text;
}

// The grant is ignored. LocalOnlyAccess inherits this, so even a call it admits opens nothing.
std::expected<void, std::string> AccessControl::may_open_url(
    const Grant&, std::string_view url, std::optional<std::string_view> with) const {
  return std::unexpected(open_url_refused_text(url, with));
}

std::expected<Grant, std::string> LocalOnlyAccess::admit(std::string_view command, const Caller&,
                                                         bool local) const {
  if (!local) return std::unexpected(not_allowed_text(command));
  return Grant{};
}

}  // namespace quarl::framework
