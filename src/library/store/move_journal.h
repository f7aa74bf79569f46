#pragma once
// A note retitled by the library has its file renamed before its row
// follows. A process killed between the two leaves the row at the old name
// and the file at the new one, and the next scan cannot tell that from a
// file another program moved: it would drop the row and start the note
// again at revision 1, so the page's next save, made at the old revision,
// would be refused. So the library writes the move down first, in
// "<meta folder>/moving.json", and takes the note back out once the row has
// followed; the next scan finishes a move it finds written down. Files moved
// by anyone else are never written down, and the scan treats them as it
// always has.

#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"
#include "library/store/error.h"
#include "library/store/vault.h"
#include "library/store/write_lock.h"

namespace quarl::library {

class Library;

struct PendingMove {
  std::string id{};
  std::string from{};  // library paths
  std::string to{};

  bool operator==(const PendingMove&) const = default;
};

namespace move_journal {

inline constexpr std::string_view FILE_NAME = "moving.json";

// Writes the move down, flushed, before the file is renamed. One move is
// under way at a time: every move runs under the write lock.
LibraryResult<void> begin(Vault& vault, const PendingMove& move) REQUIRES(library_writes);

// Takes the note back out once the row has followed; a failure is ignored
// (the opening finds the move done and only removes the note).
void end(Vault& vault);

// At the start of every scan, under the write lock (so no move is under way
// in this process): when a move is written down whose
// file is at its new name and no longer at its old one, the row follows it
// (and the history, when it stayed behind), then the note goes. Best
// effort: anything it cannot do is left to the scan. True when a move was
// written down (so rows may have changed).
bool finish(Library& library) REQUIRES(library_writes);

}  // namespace move_journal

}  // namespace quarl::library

template <>
struct quarl::json::Record<quarl::library::PendingMove> {
  using T = quarl::library::PendingMove;
  static constexpr std::string_view name = "PendingMove";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      required("from", &T::from),
      required("to", &T::to),
  };
};
