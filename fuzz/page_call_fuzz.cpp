// A page call's address through framework::webkit::read_page_call, which
// takes the command and the bridge's call number from the query.
//
// Properties: any address is read or refused without harm; an address the
// bridge would make ("<command>?answer=<n>", or "?bytes&answer=<n>") gives
// back exactly that number and that kind of payload.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "framework/webkit/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarl::fuzz::require;
  namespace webkit = quarl::framework::webkit;
  const std::string text(reinterpret_cast<const char*>(data), size);

  quarl::framework::SchemeRequest raw{.method = "POST", .uri = "ipc://localhost/" + text};
  (void)webkit::read_page_call(raw);

  if (size < 9) return 0;
  std::uint64_t number = 0;
  std::memcpy(&number, data, sizeof number);
  const bool bytes = (data[8] & 1) != 0;
  std::string command = text.substr(9);
  std::erase(command, '?');
  quarl::framework::SchemeRequest made{.method = "POST",
                                       .uri = "ipc://localhost/" + command +
                                              (bytes ? "?bytes&answer=" : "?answer=") +
                                              std::to_string(number)};
  auto call = webkit::read_page_call(made);
  if (!call) return 0;  // a command that does not decode
  require(call->number == number, "the call's number comes back as it was sent");
  require(call->payload.is_bytes() == bytes, "the payload's kind comes back as it was sent");
  return 0;
}
