#pragma once
// The opener's check of an address against the scopes of its call: the
// address must match the whole `url` pattern (glob, case-sensitive, `*`
// crossing `/`) of an allowed value and of no denied value.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/acl/access_control.h"

namespace quarl::acl {

// Answers the refusal "Not allowed to open url <url>[ with <program>]"
// unless a value admits `url`. A value naming a program (field `with`) holds
// only for a call naming that program; one naming none, only for a call
// naming none.
std::expected<void, std::string> check_open_url(const CallScopes& scopes, std::string_view url,
                                                std::optional<std::string_view> with);

}  // namespace quarl::acl
