// Arbitrary text through base64::decode, and arbitrary bytes through
// base64::encode.
//
// Properties: a text that decodes is the canonical encoding of its bytes
// (encode gives it back byte for byte); a refusal names an offset inside
// the text (its end, for missing padding); the encoding of any bytes is
// padded to a multiple of four and decodes back to them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64/base64.h"
#include "check.h"

namespace {

using namespace quarl;
using fuzz::require;

// The offset a refusal names: the number after " at offset ".
bool offset_within(const std::string& error, std::size_t size) {
  constexpr std::string_view MARK = " at offset ";
  const auto at = error.find(MARK);
  if (at == std::string::npos) return false;
  std::size_t offset = 0;
  std::size_t i = at + MARK.size();
  if (i >= error.size() || error[i] < '0' || error[i] > '9') return false;
  for (; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i) {
    offset = offset * 10 + static_cast<std::size_t>(error[i] - '0');
    if (offset > size) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);

  if (auto bytes = base64::decode(input)) {
    require(base64::encode(*bytes) == input, "a text that decodes is its bytes' encoding");
  } else {
    require(offset_within(bytes.error(), size), "a refusal names an offset inside the text");
  }

  const std::string text = base64::encode(input);
  require(text.size() == (size + 2) / 3 * 4, "an encoding is padded to a multiple of four");
  auto back = base64::decode(text);
  require(back.has_value() && *back == input, "an encoding decodes back to its bytes");
  return 0;
}
