#pragma once
// The check a name from the page passes before it becomes part of a path.

#include <string_view>

namespace quarl::base {

// 1 to 128 bytes of ASCII letters, digits, '-' and '_'.
bool plain_id(std::string_view id);

}  // namespace quarl::base
