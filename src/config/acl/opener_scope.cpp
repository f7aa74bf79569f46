/*
 * Decides whether a call may open an address, from the scope values of its command and of its
 * plugin. Denied values of both scopes are tried first, and one match there refuses the call
 * whatever is allowed. Otherwise a single matching allowed value is enough, and with no match at
 * all the call is refused.
 */
#include "config/acl/opener_scope.h"

#include <algorithm>

#include "config/acl/glob.h"
#include "framework/access.h"

namespace quarl::acl {

namespace {

bool value_matches(const ScopeValue& value, std::string_view url,
                   std::optional<std::string_view> with) {
  const std::string* pattern = value.field("url");
  if (!pattern) return false;
  const std::string* program = value.field("with");
  if (program ? !with || *with != *program : with.has_value()) return false;
  // A pattern that Glob::parse rejects counts as no match, just like a value without a `url`
  // field.
  auto glob = Glob::parse(*pattern);
  return glob && glob->matches(url);
}

bool any_matches(const Scope& a, const Scope& b, bool denied, std::string_view url,
                 std::optional<std::string_view> with) {
  for (const Scope* scope : {&a, &b}) {
    const auto& values = denied ? scope->deny : scope->allow;
    if (std::any_of(values.begin(), values.end(),
                    [&](const ScopeValue& v) { return value_matches(v, url, with); })) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_open_url(const CallScopes& scopes, std::string_view url,
                                                std::optional<std::string_view> with) {
  bool denied = any_matches(scopes.command, scopes.global, true, url, with);
  if (!denied && any_matches(scopes.command, scopes.global, false, url, with)) return {};
  return std::unexpected(framework::open_url_refused_text(url, with));
}

}  // namespace quarl::acl
