#pragma once
// UTF-8 checks shared by the reader (strings in file text) and the writer
// (paths, which on Linux are bytes and may not be text).

#include <cstdint>
#include <string>
#include <string_view>

namespace quarl::base {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace quarl::base
