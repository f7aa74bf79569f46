/*
 * Tells films apart in two tests that belong together: `film_kind` turns an extension into a
 * lower-case kind, and `kind_holds` checks the file's first bytes against that kind.
 */
#include "media/videos/kinds.h"

#include <array>

#include "base/ascii.h"

namespace quarl::videos {

std::optional<std::string> film_kind(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower) c = ascii::to_lower(c);
  for (std::string_view kind : {"mov", "webm", "mp4", "m4v"}) {
    if (lower == kind) return lower;
  }
  return std::nullopt;
}

bool kind_holds(std::string_view kind, std::string_view head) {
  if (kind == "webm") return head.size() >= 4 && head.substr(0, 4) == "\x1A\x45\xDF\xA3";
  // The other kinds need eight bytes, because the four-byte atom name follows the first four.
  if (head.size() < 8) return false;
  const std::string_view atom = head.substr(4, 4);
  if (kind == "mp4" || kind == "m4v") return atom == "ftyp";
  if (kind == "mov") {
    constexpr std::array<std::string_view, 7> atoms{"ftyp", "wide", "free", "skip",
                                                    "mdat", "moov", "pnot"};
    for (std::string_view a : atoms) {
      if (atom == a) return true;
    }
  }
  // A kind that `film_kind` would not return, such as "MOV" in capitals, also ends here.
  return false;
}

}  // namespace quarl::videos
