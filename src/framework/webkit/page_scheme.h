#pragma once
// The scheme the window's own page is served from, "quarl://localhost/",
// out of the embedded page's asset table.

#include <string_view>

#include "framework/assets.h"
#include "framework/scheme.h"

namespace quarl::framework::webkit {

inline constexpr std::string_view PAGE_SCHEME = "quarl";
inline constexpr std::string_view PAGE_ORIGIN = "quarl://localhost/";

// The file the address names: its path, less query and fragment, looked up
// exactly; a path ending in "/" names the index.html inside it. 404 when
// the table has no such file, 405 for a method other than GET and HEAD.
SchemeResponse serve_page(const Assets& assets, const SchemeRequest& request);

}  // namespace quarl::framework::webkit
