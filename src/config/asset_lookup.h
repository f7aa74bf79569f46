#pragma once
// How the rest of the core reads a file of the embedded page: by its path
// relative to the page's root, written with or without the leading "/".

#include <optional>
#include <string>
#include <string_view>

#include "config/embedded_files.h"
#include "framework/mime_type.h"

namespace quarl::config {

struct Asset {
  std::string bytes;      // uncompressed
  std::string mime_type;  // from the file's extension
};

// "ota.json" and "/ota.json" name the same file; none when the page has no
// such file or its stored bytes do not decompress.
std::optional<Asset> asset_lookup(const EmbeddedFiles& files, std::string_view path);

// The MIME type of a page file by its extension (framework/mime_type.h).
using framework::mime_type_for;

}  // namespace quarl::config
