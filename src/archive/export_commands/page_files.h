#pragma once
// Which of the page's own files the export carries at the archive's top.

#include <string_view>

namespace quarl::export_commands {

// Not empty, not hidden, ASCII letters, digits, "-", "." and "_" only (so
// no separator, no NUL, no ".."), and not the manifest's own name.
bool is_page_file_name(std::string_view name);

}  // namespace quarl::export_commands
