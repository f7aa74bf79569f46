#pragma once
// Which Notion addresses the proxy calls: the textual route rule, and the
// address it becomes, read back by the address parser so that what is
// checked is what is sent.

#include <optional>
#include <string>
#include <string_view>

namespace quarl::notion {

// Leading "/" removed; ".." and "://" refused anywhere; then a route of the
// table without its trailing "/", or any text beginning with a route as
// written. Byte for byte, case-sensitive.
bool check_path(std::string_view path);

// The address of a call: `base` followed by `path` without its leading
// slashes, parsed and written back. None unless `path` passes check_path,
// and unless the parsed address keeps
// the base's scheme, host, port and path and what follows the base passes
// check_path again: the parser reads "%2e%2e" as ".." and "\" as "/", and a
// path that climbs out of the base must not be sent.
std::optional<std::string> address(std::string_view base, std::string_view path);

}  // namespace quarl::notion
