/*
 * Cuts a pasted text down to its base64 part and decodes it, with the size test ahead of the
 * decoder.
 */
#include "media/images/data_url.h"

#include "crypto/base64/base64.h"
#include "media/images/limits.h"
#include "base/unicode.h"

namespace quarl::images {

std::expected<std::string, std::string> decode_data_url(std::string_view text) {
  constexpr std::string_view MARKER = ";base64,";
  std::string_view data = text;
  if (const auto at = text.find(MARKER); at != std::string_view::npos)
    data = text.substr(at + MARKER.size());
  data = unicode::trim(data);
  // A text at the limit without padding decodes to 26,214,402 bytes, two over MAX_PICTURE_BYTES,
  // so callers still measure the decoded bytes.
  if (data.size() > MAX_BASE64_CHARS)
    return std::unexpected(std::string("That picture is too big to add."));
  auto bytes = base64::decode(data);
  if (!bytes) return std::unexpected(std::string("That picture could not be added."));
  return std::move(*bytes);
}

}  // namespace quarl::images
