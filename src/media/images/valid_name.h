#pragma once
// The check every picture name from outside passes before it becomes part of
// a path: the name is a file name in the pictures folder and nothing else.

#include <string_view>

namespace quarl::images {

// A stem of 1 to 64 ASCII letters, digits, "-" or "_", a dot, and "jpg",
// "jpeg", "png" or "webp" in lower case. A second dot, a separator or an
// empty stem fails.
bool valid_name(std::string_view name);

}  // namespace quarl::images
