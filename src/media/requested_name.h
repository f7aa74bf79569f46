#pragma once
// The file name a media scheme request asks for: the address's path with
// every leading "/" removed and any query dropped. It is used as it came,
// never percent-decoded, so an encoded or deeper name fails the name rules.

#include <string_view>

namespace quarl {

// "vid://localhost//a.webm?t=1" -> "a.webm". The host is not looked at.
std::string_view requested_name(std::string_view uri);

}  // namespace quarl
