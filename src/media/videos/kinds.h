#pragma once
// The films this application keeps, told apart by their extension and
// tested on their first bytes, so a file that only carries a film's name is
// never stored as one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarl::videos {

// How many bytes of a film's start the kind test reads, at most.
inline constexpr std::size_t HEAD_BYTES = 12;

// The kind a file extension (without its dot) names, ASCII-lower-cased:
// "mov", "webm", "mp4" or "m4v"; none for any other extension.
std::optional<std::string> film_kind(std::string_view extension);

// Whether `head`, the first bytes of a file (at most HEAD_BYTES), holds
// for `kind`: a QuickTime film has one of its atom names at bytes 4-7, a
// WebM film the EBML magic at bytes 0-3, an MP4 or M4V film "ftyp" at bytes
// 4-7. Too few bytes never hold.
bool kind_holds(std::string_view kind, std::string_view head);

}  // namespace quarl::videos
