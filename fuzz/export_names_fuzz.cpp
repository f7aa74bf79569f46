// The page's names for the export archive: the archive name (which becomes
// the archive's one folder) through export_::is_archive_name and
// root_folder, a page file's name through is_page_file_name, and any entry
// name through is_note and compression_of.
//
// Properties: an accepted archive name is 5 to 100 bytes of ASCII letters,
// digits, "-", "." and "_" ending in ".zip", so its folder is one plain
// component (not empty, not "." or "..", no separator or NUL); an accepted
// page file name is one plain component too, and never the manifest's; a
// note is under "Library/", ends in ".md" and passes no hidden name; an
// entry is deflated exactly when its last suffix, lower-cased, is a text
// type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "archive/export/names.h"
#include "archive/export_commands/page_files.h"

namespace {

using namespace quarl;
using fuzz::require;

bool plain(std::string_view s) {
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool one_component(std::string_view s) { return !s.empty() && s != "." && s != ".." && plain(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  if (export_::is_archive_name(text)) {
    require(text.size() >= 5 && text.size() <= 100 && text.ends_with(".zip"), "archive name form");
    require(text.front() != '.', "archive name not hidden");
    const std::string root = export_::root_folder(text);
    require(root.size() + 4 == text.size() && one_component(root), "archive folder one component");
  }

  if (export_commands::is_page_file_name(text)) {
    require(one_component(text) && text.front() != '.', "page file one visible component");
    require(text != "manifest.json", "page file not the manifest");
  }

  if (export_::is_note(text)) {
    require(text.starts_with("Library/") && text.ends_with(".md"), "note form");
    require(text.find("/.") == std::string_view::npos, "note passes no hidden name");
  }

  const auto dot = text.rfind('.');
  std::string type =
      dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
  for (auto& c : type) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const bool text_type =
      dot != std::string_view::npos &&
      (type == "md" || type == "js" || type == "txt" || type == "csv" || type == "svg" ||
       type == "yml" || type == "css" || type == "json" || type == "yaml" || type == "html" ||
       type == "canvas" || type == "markdown");
  require((export_::compression_of(text) == export_::Method::deflated) == text_type,
          "deflated exactly for the text types");
  return 0;
}
