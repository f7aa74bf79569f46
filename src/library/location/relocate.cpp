#include "library/location/relocate.h"

namespace quarl::library::relocate {

LibraryResult<std::uint64_t> count_notes(Library& library) {
  auto count = library.conn().query_optional<std::int64_t>(
      "SELECT COUNT(*) FROM notes", {}, [](const sqlite::Row& row) { return row.integer(0); });
  if (!count) return std::unexpected(LibraryError(std::move(count.error())));
  return static_cast<std::uint64_t>(count->value_or(0));
}

}  // namespace quarl::library::relocate
