#pragma once
// The text rules the library applies to note files and names: UTF-8 checks
// on bytes read from disk, lossy decoding of file names the system hands us,
// and trimming by the Unicode White_Space property (not just ASCII blanks,
// since other programs put no-break and ideographic spaces in front matter).

#include <cstddef>
#include <string>
#include <string_view>

namespace quarl::unicode {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF): base::valid_utf8, the program's one check.
bool valid_utf8(std::string_view s);

// `s` with each ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, as Unicode recommends).
std::string lossy_utf8(std::string_view s);

// The character at byte `i` of `s`, advancing `i` past it. An ill-formed
// sequence reads as one U+FFFD, so any bytes can be walked.
char32_t next_char(std::string_view s, std::size_t& i);

// Appends `c` to `out` as UTF-8.
void append_char(std::string& out, char32_t c);

// The full Unicode lower-case mapping in the root locale: the user's locale
// (a Turkish one lowers "I" to a dotless "ı") never changes the answer.
std::string lower(std::string_view s);

// The White_Space property of Unicode.
bool is_white_space(char32_t c);

// `s` less White_Space code points at its ends. Bytes that are not UTF-8
// stop the trimming, so the result is always a slice of `s`.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Whether `s` is empty once trimmed.
bool is_blank(std::string_view s);

}  // namespace quarl::unicode
