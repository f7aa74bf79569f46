#pragma once
// The one cleaning every text taken from a document passes through.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarl::link_preview {

// The longest cleaned text, in Unicode scalar values.
inline constexpr std::size_t MAX_CHARS = 300;

// Decodes character references (the named ones of the table, and decimal
// or hex ones that name a scalar value, each ending at a ";" within twelve
// bytes of its "&"), collapses runs of White_Space into single spaces,
// trims the ends, and cuts a text longer than MAX_CHARS to its first 299
// characters, less trailing white space, and "…". Anything that is not a
// reference is copied as text. `text` is UTF-8.
std::string clean_text(std::string_view text);

}  // namespace quarl::link_preview
