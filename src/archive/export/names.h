#pragma once
// The rules on names inside the archive: which archive names are taken,
// the one folder every entry sits in, which entries count as notes and
// which are compressed.

#include <string>
#include <string_view>

#include "archive/export/zip_writer.h"

namespace quarl::export_ {

// 5 to 100 bytes ending in ".zip" (lower case), ASCII letters, digits, "-",
// "." and "_" before it, not beginning with ".": no separator, no NUL, no
// "." or "..", so the name is safe as the archive's one folder.
bool is_archive_name(std::string_view name);

// The archive name less a final ".zip"; the whole name when it has none.
std::string root_folder(std::string_view archive_name);

// An entry name under "Library/" ending in ".md" (exactly), with no hidden
// file or folder on its way.
bool is_note(std::string_view entry);

// Deflated for the text types, stored for the rest (pictures, films and
// recordings gain nothing from deflate), by the text after the entry name's
// last ".", lower-cased.
Method compression_of(std::string_view entry);

}  // namespace quarl::export_
