/*
 * Checks a page file's name byte by byte, stopping at the first refusal.
 */
#include "archive/export_commands/page_files.h"

#include "base/ascii.h"

namespace quarl::export_commands {

bool is_page_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name == "manifest.json") return false;
  for (const char c : name) {
    // "é.txt" fails here: its UTF-8 bytes match no class.
    if (!ascii::is_alpha(c) && !ascii::is_digit(c) && c != '-' && c != '.' && c != '_')
      return false;
  }
  return true;
}

}  // namespace quarl::export_commands
