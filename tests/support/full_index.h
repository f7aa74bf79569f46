#pragma once
// A twin of the disk under the index: from a chosen write statement on, the
// index's writes fail as they do when the disk is full (SQLite's "database
// or disk is full"), so a test sees what the library answers when its files
// took a change and its row could not follow.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "sqlite/connection.h"

namespace quarl::testing {

struct FullIndex {
  std::size_t writes = 0;                  // write statements seen so far
  std::optional<std::size_t> full_from{};  // the first one refused, counted from 1
  bool once = false;                       // only that one, the disk then has room again

  // Whether the statement writes (or ends a transaction, which writes).
  static bool writes_to_disk(std::string_view sql) {
    while (!sql.empty() && (sql.front() == ' ' || sql.front() == '\n')) sql.remove_prefix(1);
    for (std::string_view word :
         {"INSERT", "UPDATE", "DELETE", "REPLACE", "COMMIT", "RELEASE", "END", "CREATE", "DROP"}) {
      if (sql.size() >= word.size() && ascii::same_ignoring_case(sql.substr(0, word.size()), word))
        return true;
    }
    return false;
  }

  // The fault to give a connection; counts and refuses through `state`.
  static sqlite::StatementFault fault(std::shared_ptr<FullIndex> state) {
    return [state](std::string_view sql) -> std::optional<sqlite::Error> {
      if (!writes_to_disk(sql)) return std::nullopt;
      const std::size_t n = ++state->writes;
      if (!state->full_from || n < *state->full_from) return std::nullopt;
      if (state->once && n != *state->full_from) return std::nullopt;
      return sqlite::disk_full_error();
    };
  }

  // From the nth write after now (1: the next) on, or only that one.
  void full_after(std::size_t n, bool only_once = false) {
    full_from = writes + n;
    once = only_once;
  }
  void room() { full_from.reset(); }
};

}  // namespace quarl::testing
