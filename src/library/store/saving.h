#pragma once
// The pieces that saving a note is made of, beside the Library operations
// that use them (library.h): where a new note goes, whether a file's name
// still fits its title and may follow a new one, the keys the library
// writes into a note's front matter, and the check of a path the page hands
// in. Pure work on values; only the vault's `exists` is asked, by
// Library::free_path.

#include <string_view>

#include "library/markdown/frontmatter.h"
#include "library/store/note.h"

namespace quarl::library {

// The folder new notes are written to.
inline constexpr std::string_view INBOX = "Inbox";

// Whether the file name of `path` is "<stem>.md" or "<stem> N.md" (N one or
// more ASCII digits), with ".md" or ".MD"; the stem compared byte for byte.
bool stem_matches(std::string_view path, std::string_view stem);

// Whether a file may be renamed after the note's new title: always in the
// app's own folder; in a chosen one only while its name is still the one
// the library would have given the old body, so a name the person chose
// stays.
bool named_by_title(bool owned, std::string_view path, std::string_view old_body);

// The block of a new file: only "source", and only when it is not "editor".
FrontBlock set_source_key(std::string_view source);

// Sets the five keys of a whole note, in this order: "id", "created",
// "source" (removed for "editor"), "pinned" (removed when not starred),
// "archived" (removed when not archived).
void note_front(FrontBlock& block, const Note& note);

// Whether a path from the page may name a note file: ends in ".md" (any
// case), and every part between "/" is non-empty, not hidden, and holds no
// "\", ":" or NUL byte.
bool library_path(std::string_view path);

}  // namespace quarl::library
