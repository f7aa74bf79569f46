#pragma once
// What remains of the notes database the app kept before the library of
// Markdown files: its notes are read once, for the move into the library.

#include <optional>
#include <string>
#include <vector>

#include "note.h"

namespace quarl::store {

// An old note's recorded phrases, which the database kept as JSON text: one
// JSON array of segments with only white space after it. Anything else
// gives none, without a word; the note then simply has no phrases.
std::optional<std::vector<RecordedSegment>> segments_from_json(std::string text);

}  // namespace quarl::store
