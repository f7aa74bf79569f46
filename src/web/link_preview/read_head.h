#pragma once
// What a preview takes from a document: only its head (the text before the
// first "</head>"), and in it the meta tags of five keys and the first
// title element. Nothing here fails: any text, however malformed, gives a
// preview.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/link_preview/preview.h"

namespace quarl::link_preview {

// One meta tag's attributes in document order: names with their ASCII
// letters lower-cased, values as written (quotes removed, nothing decoded),
// duplicates kept.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attributes of a tag's text (what follows "<meta" up to its end).
Attributes parse_attributes(std::string_view tag);

// `preview` with `title`, `site` and `description` set from the head of
// `document` (each present or absent, replacing what they held): the first
// non-empty cleaned content of "og:title", then "twitter:title", then the
// title element's text; "og:site_name"; "og:description", then
// "description".
Preview read_head(std::string_view document, Preview preview);

}  // namespace quarl::link_preview
