#pragma once
// The `link_preview` command: fetches an http(s) page, reads only the top
// of its document, and answers the card's record.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "framework/runtime.h"
#include "web/link_preview/preview.h"
#include "web/link_preview/settings.h"

namespace quarl::link_preview {

inline constexpr std::string_view NOT_AN_ADDRESS_TEXT = "That isn't a web address.";
inline constexpr std::string_view NOT_A_PAGE_TEXT = "Only web pages have previews.";
inline constexpr std::string_view UNREACHABLE_TEXT = "The page couldn't be reached.";

// Whether an answer with this Content-Type is read as HTML: when there is
// none, when it holds a byte outside 0x20 to 0x7E other than a tab, or when
// it holds "html" in lower case (so text/HTML is not, and
// application/xhtml+xml is).
bool is_html(const std::optional<std::string>& content_type);

// The site a host names: the host less every leading "www.".
std::string site_of(std::string_view host);

// Trims `url`, refuses what is no absolute address or no http(s) one, and
// sends the parsed address (redirects followed at most MAX_REDIRECTS, each
// http or https only). A status outside 200 to 299 is "The page answered
// {}." without its body read; an HTML answer's body is read up to its
// "</head>" or HEAD_LIMIT bytes, as far as it came when it broke off. A
// preview under way when `runtime` shuts down ends at once; the read is
// timed by `clock`.
std::expected<Preview, std::string> link_preview(const Settings& settings, clock::Clock& clock,
                                                 framework::Runtime& runtime, std::string url);

}  // namespace quarl::link_preview
