#pragma once
// Copying one library's notes into another, when the library's folder
// changes: every note with its history, recording details and revision,
// and the undo records of spoken commands. A failure while copying notes
// takes back all the copy wrote, so the target is left as it was found;
// the source is only read. Taking the notes out of the library left behind
// is a second step, done only once the new folder is kept.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library/store/error.h"
#include "library/store/library.h"

namespace quarl::library::relocate {

// A source note the target now holds, by its id and path in the source.
using Moved = std::pair<std::string, std::string>;

// What a copy did.
struct Copied {
  std::vector<Moved> moved{};  // written, or found already there word for word
  std::uint64_t notes = 0;     // written by this copy, renamed ones included
  std::uint64_t adopted = 0;   // rows the target held before the copy
  std::uint64_t renamed = 0;   // written under a fresh id or at the next free name
  std::uint64_t same = 0;      // already there word for word; not written

  bool operator==(const Copied&) const = default;
};

// What the copy wrote into the target, so a failure can take it back.
struct Written {
  std::string id{};    // the note's id in the target
  std::string path{};  // its path in the target
  bool versions_copied = false;
  // False for a note the target already held word for word: only its
  // history and sidecar were copied, and only those go again.
  bool note_written = true;
  bool sidecar_copied = false;
};

// The number of rows in the library's index; a failure is the index arm.
LibraryResult<std::uint64_t> count_notes(Library& library);

// Copies every note of `source` into `target` (already open, so already
// scanned), newest first, under the write lock:
// - a note the target holds under its id with the same words is not written;
//   its history and sidecar are copied only where the target has none;
// - one whose id the target holds with other words gets a fresh id in its
//   front matter and the first free name;
// - one whose path the target holds gets the first free name;
// - its modified time, history (unless the target has one at its name),
//   sidecar and revision follow it. A note whose file holds no id keeps its
//   source id in the target while no other row there holds it.
// Then the undo records, each kept as the target has it when it holds its id.
// Every file is written aside first, the file system flushed once, and then
// each put in place, so no file costs a flush of its own and a cut before
// the renames leaves only temporaries, which an opening sweeps. The rows go
// in on a thread of their own while the files are written, in one
// transaction committed only once every file is in place.
// A failure while copying notes takes back what this copy wrote, the last
// first, before it answers; one while copying undo records leaves the notes.
LibraryResult<Copied> copy_library(Library& source, Library& target);

// Takes the moved notes out of `source` (file, history, sidecar, row), only
// when it is the app's own folder: a folder the person chose keeps its
// notes. The folders this leaves empty go too, never the root or one that
// held anything else. The files go from a few threads at once, each row
// deleted beside them in one transaction, committed once the files'
// removal is flushed. Answers how many went whole; never fails.
std::uint64_t remove_moved(Library& source, const std::vector<Moved>& moved);

}  // namespace quarl::library::relocate
