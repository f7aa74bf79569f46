/*
 * Brings a page path to the leading-slash form of the embedded table, then pairs the decompressed
 * bytes with the MIME type of that same key.
 */
#include "config/asset_lookup.h"

#include <utility>

namespace quarl::config {

std::optional<Asset> asset_lookup(const EmbeddedFiles& files, std::string_view path) {
  std::string key = path.starts_with("/") ? std::string(path) : "/" + std::string(path);
  auto bytes = files.get(key);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), std::string(mime_type_for(key))};
}

}  // namespace quarl::config
