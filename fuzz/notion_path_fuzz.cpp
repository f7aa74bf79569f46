// A page's Notion path through notion::check_path and notion::address, and
// the same bytes as an answer body (notion::read_answer_body) and as an
// account file or renewal answer (notion::read_account).
//
// Property: an address that is built was checked twice: the path passes
// the route rule, the address parses to its own text, keeps the base as its
// start, and what follows the base passes the route rule again, so no
// "%2e%2e" or "\" climbs out of the API's folder. An account that reads
// has an access token unless an empty one was allowed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "web/notion/call.h"
#include "web/notion/route.h"
#include "web/notion/store.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarl::fuzz::require;
  namespace notion = quarl::notion;
  const std::string_view text = quarl::fuzz::text_of(data, size);
  const std::string_view base = "https://api.test:8443/v1/";

  const bool passes = notion::check_path(text);
  if (auto sent = notion::address(base, text)) {
    require(passes, "an address is built only for a path that passes");
    require(sent->starts_with(base), "the address begins with the base");
    require(notion::check_path(std::string_view(*sent).substr(base.size())),
            "what follows the base passes the route rule");
    auto again = quarl::url::parse(*sent);
    require(again.has_value() && again->href() == *sent, "the address is its own normal form");
  }
  if (passes) {
    std::string_view rest = text;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    require(rest.find("..") == std::string_view::npos, "no \"..\" passes");
  }

  (void)notion::read_answer_body(text);
  if (auto account = notion::read_account(nullptr, text)) {
    require(!account->access_token.empty(), "an account read has an access token");
  }
  (void)notion::read_account(nullptr, text, true);
  return 0;
}
