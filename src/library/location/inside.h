#pragma once
// Whether two folders overlap, so a library is never moved into itself or
// around itself.

#include <filesystem>

#include "files/files.h"

namespace quarl::library {

// True when `a` lies inside `b`, `b` inside `a`, or they are the same
// folder. Each is made canonical where it can be (kept as given where not)
// and compared by whole components, so "/x/Notes2" is not inside "/x/Notes".
bool is_inside(const std::filesystem::path& a, const std::filesystem::path& b, files::Files& files);

}  // namespace quarl::library
