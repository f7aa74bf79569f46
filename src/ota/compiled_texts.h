#pragma once
// The two texts the update code is built with, compiled in from data/ by
// tools/embed_texts.cpp (cmake/ota.cmake): nothing of them is read from a
// file at run time, so a running program cannot be made to trust another
// key by anything it reads.

#include <string_view>

namespace quarl::ota {

// data/ota-trusted-keys.txt: the public keys update documents must be
// signed with, one base64 key a line, "#" comments.
extern const std::string_view TRUSTED_KEYS_TEXT;

// data/ota-sources.txt: the update sources tried when no better list is
// remembered, and always last; CR LF line ends, "#" comments.
extern const std::string_view SOURCES_TEXT;

}  // namespace quarl::ota
