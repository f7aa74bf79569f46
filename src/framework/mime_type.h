#pragma once
// The MIME type the page's files are served with.

#include <string_view>

namespace quarl::framework {

// The MIME type of a page file by its extension (letter case ignored);
// "application/octet-stream" for an extension not known here.
std::string_view mime_type_for(std::string_view path);

}  // namespace quarl::framework
