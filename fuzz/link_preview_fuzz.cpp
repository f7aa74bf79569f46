// A fetched document's bytes, decoded as the preview decodes them, through
// link_preview::read_head, and the same text through clean_text and
// parse_attributes.
//
// Property: every cleaned text is valid UTF-8 of at most 300 characters,
// with no White_Space but single spaces between words and none at either
// end; a field read from a head is such a text and never empty; the
// address is left as it was; an attribute's name is never empty, has no
// upper-case ASCII letter, and holds no white space, "/" or "=".

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "base/utf8.h"
#include "base/unicode.h"
#include "web/link_preview/clean_text.h"
#include "web/link_preview/read_head.h"

namespace {

using quarl::fuzz::require;
namespace text = quarl::unicode;

void require_clean(const std::string& s) {
  require(quarl::base::valid_utf8(s), "a cleaned text is valid UTF-8");
  require(quarl::fuzz::char_count(s) <= quarl::link_preview::MAX_CHARS,
          "a cleaned text has at most 300 characters");
  std::size_t i = 0;
  char32_t before = U'x';
  bool first = true;
  while (i < s.size()) {
    const char32_t c = text::next_char(s, i);
    if (text::is_white_space(c)) {
      require(c == U' ', "the only white space left is a plain space");
      require(!first && before != U' ', "no space at the start or after another");
    }
    before = c;
    first = false;
  }
  require(before != U' ', "no space at the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lp = quarl::link_preview;
  const std::string document = text::lossy_utf8(quarl::fuzz::text_of(data, size));

  require_clean(lp::clean_text(document));

  const lp::Preview p = lp::read_head(document, lp::Preview{"http://x/", "a", "b", "c"});
  require(p.url == "http://x/", "the address is left as it was");
  for (const auto* field : {&p.title, &p.site, &p.description}) {
    if (!*field) continue;
    require(!(*field)->empty(), "a field read is never empty");
    require_clean(**field);
  }

  for (const auto& [name, value] : lp::parse_attributes(document)) {
    require(!name.empty(), "an attribute has a name");
    for (char c : name) require(!(c >= 'A' && c <= 'Z'), "a name is lower-cased");
    std::size_t i = 0;
    while (i < name.size()) {
      const char32_t c = text::next_char(name, i);
      require(!text::is_white_space(c) && c != U'/' && c != U'=',
              "a name holds no white space, \"/\" or \"=\"");
    }
  }
  return 0;
}
