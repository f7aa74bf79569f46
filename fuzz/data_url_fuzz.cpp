// Arbitrary text through images::decode_data_url, and arbitrary bytes (the
// input's own and what it decodes to) through images::sniff_kind.
//
// Properties: a text that decodes gave the canonical base64 of its bytes
// after its first ";base64," (all of it when there is none), less white
// space at its ends; "too big" is answered exactly when that part is longer
// than the limit, and any other refusal is the one sentence of a text that
// does not decode; a kind is one of the three, its signature stands at the
// start of the bytes, and only the first 12 bytes decide it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/base64/base64.h"
#include "check.h"
#include "media/images/data_url.h"
#include "media/images/limits.h"
#include "media/images/sniff_kind.h"
#include "base/unicode.h"

namespace {

using namespace quarl;
using fuzz::require;

void check_kind(std::string_view bytes) {
  const std::optional<std::string_view> kind = images::sniff_kind(bytes);
  require(kind == images::sniff_kind(bytes.substr(0, 12)), "only the first 12 bytes decide");
  if (!kind) return;
  if (*kind == "jpg") {
    require(bytes.starts_with("\xFF\xD8\xFF"), "a JPEG begins FF D8 FF");
  } else if (*kind == "png") {
    require(bytes.starts_with("\x89PNG\r\n\x1A\n"), "a PNG begins with its signature");
  } else {
    require(*kind == "webp", "a kind is jpg, png or webp");
    require(bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP",
            "a WebP is RIFF ... WEBP");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  check_kind(input);

  std::string_view encoded = input;
  if (const auto at = input.find(";base64,"); at != std::string_view::npos)
    encoded = input.substr(at + 8);
  encoded = unicode::trim(encoded);

  auto bytes = images::decode_data_url(input);
  if (bytes) {
    require(base64::encode(*bytes) == encoded, "a text that decodes is its bytes' encoding");
    require(bytes->size() <= images::MAX_PICTURE_BYTES, "the text limit bounds the bytes");
    check_kind(*bytes);
  } else if (encoded.size() > images::MAX_BASE64_CHARS) {
    require(bytes.error() == "That picture is too big to add.", "a long text is too big");
  } else {
    require(bytes.error() == "That picture could not be added.",
            "a short text is refused only for not decoding");
  }
  return 0;
}
