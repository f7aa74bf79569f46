// A mirror address from a setting or a hand-edited sources file through
// url::usable_base_address.
//
// Property: an accepted address is an address, and either https or plain
// http on a loopback host (127.0.0.0/8, [::1], localhost), so no download
// goes in the clear to a host off this machine.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "url/base_address.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarl::fuzz::require;
  const std::string_view text = quarl::fuzz::text_of(data, size);
  if (!quarl::url::usable_base_address(text)) return 0;
  auto url = quarl::url::parse(text);
  require(url.has_value(), "an accepted mirror is an address");
  if (url->scheme == "https") return 0;
  require(url->scheme == "http", "only http and https");
  const std::string host = url->host.value_or("");
  const bool loopback = host == "localhost" || host == "[::1]" || host.starts_with("127.");
  require(loopback, "plain http only on a loopback host");
  return 0;
}
