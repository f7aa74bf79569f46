// Arbitrary bytes through llm::generate::Utf8Stream, cut into pieces where
// the first byte says, as a model's tokens would cut them.
//
// Properties: the text is valid UTF-8 whatever the bytes and the cuts; it
// does not depend on where the bytes were cut; bytes that are UTF-8 come
// out unchanged; after every piece the text so far is valid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "base/utf8.h"
#include "llm/utf8_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarl::fuzz::require;
  if (size == 0) return 0;
  const unsigned cut = data[0] % 5 + 1;  // bytes a piece
  const std::string_view bytes = quarl::fuzz::text_of(data + 1, size - 1);

  quarl::llm::generate::Utf8Stream whole;
  std::string at_once;
  whole.push(bytes, at_once);
  whole.finish(at_once);
  require(quarl::base::valid_utf8(at_once), "the text is valid UTF-8");
  if (quarl::base::valid_utf8(bytes)) require(at_once == bytes, "UTF-8 comes out unchanged");

  quarl::llm::generate::Utf8Stream stream;
  std::string pieces;
  for (std::size_t at = 0; at < bytes.size(); at += cut) {
    stream.push(bytes.substr(at, cut), pieces);
    require(quarl::base::valid_utf8(pieces), "the text so far is valid UTF-8");
  }
  stream.finish(pieces);
  require(pieces == at_once, "the text does not depend on the cuts");
  return 0;
}
