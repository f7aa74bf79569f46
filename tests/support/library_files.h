#pragma once
// Small helpers for tests that drive a real library on a temporary folder:
// file times set to the millisecond, a wait for placeholders that takes no
// time, and a second connection to a library's index for looking inside.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/vault.h"
#include "sqlite/connection.h"

namespace quarl::testing {

// Sets a file's modified time, in Unix milliseconds.
void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms);

// A placeholder wait that gives up at once: the clock jumps past the
// limit at the first sleep.
library::PlaceholderWait no_wait();

// A connection of its own to an index file.
sqlite::Connection open_db(const std::filesystem::path& index);

// The first column of the first row of a query, as an integer or text.
std::optional<std::int64_t> query_int(sqlite::Connection& db, const std::string& sql);
std::optional<std::string> query_text(sqlite::Connection& db, const std::string& sql);

}  // namespace quarl::testing
