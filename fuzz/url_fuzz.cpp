// An address through url::parse.
//
// Property: the serialization of every address that parses is its own
// normal form: it parses again, and normalizing it changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarl;
  using fuzz::require;
  auto parsed = url::parse(fuzz::text_of(data, size));
  if (!parsed) {
    require(!parsed.error().empty(), "a refusal says why");
    return 0;
  }
  const std::string href = parsed->href();
  const auto again = url::normalize(href);
  require(again.has_value(), "a serialized address parses again");
  require(*again == href, "a serialized address is its own normal form");
  return 0;
}
