#pragma once
// Readers of a library used when the library's folder is described or
// moved.

#include <cstdint>

#include "library/error.h"
#include "library/library.h"

namespace quarl::library::relocate {

// The number of rows in the library's index; a failure is the index arm.
LibraryResult<std::uint64_t> count_notes(Library& library);

}  // namespace quarl::library::relocate
