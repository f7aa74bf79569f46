#pragma once
// The answers of the media schemes that serve files in byte ranges (films
// and recordings): a status, four fixed headers in a fixed order, then the
// answer's own headers, and the body held whole.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/scheme.h"

namespace quarl::ranged {

using Further = std::vector<std::pair<std::string, std::string>>;

// Content-Type `content_type`, Access-Control-Allow-Origin "*",
// Accept-Ranges "bytes", Cache-Control "no-store", then `further` in order.
framework::SchemeResponse respond(int status, std::string_view content_type, Further further,
                                  std::string body);

// 416 with Content-Range "bytes */<size>" and no body.
framework::SchemeResponse unsatisfiable(std::string_view content_type, std::uint64_t size);

}  // namespace quarl::ranged
