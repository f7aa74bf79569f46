#pragma once
// Small helpers for tests that drive a real library on a temporary folder:
// file times set to the millisecond, a wait for placeholders that takes no
// time, and a second connection to a library's index for looking inside.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/store/library.h"
#include "library/store/vault.h"
#include "sqlite/connection.h"
#include "support/temp_dir.h"

namespace quarl::testing {

class FaultyVault;

// Sets a file's modified time, in Unix milliseconds.
void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms);

// The library paths of every regular file under `root` outside its meta
// folder, sorted; none when `root` is not there.
std::vector<std::string> note_files_in(const std::filesystem::path& root);

// A placeholder wait that gives up at once: the clock jumps past the
// limit at the first sleep.
library::PlaceholderWait no_wait();

// A connection of its own to an index file.
sqlite::Connection open_db(const std::filesystem::path& index);

// The first column of the first row of a query, as an integer or text.
std::optional<std::int64_t> query_int(sqlite::Connection& db, const std::string& sql);
std::optional<std::string> query_text(sqlite::Connection& db, const std::string& sql);

// The modified time the library tests give their notes unless they say.
inline constexpr std::int64_t T0 = 1'600'000'000'123;

// A library folder in a fresh temporary folder, with a clock the test sets.
struct LibraryFolder : ::testing::Test {
  static constexpr std::int64_t T0 = testing::T0;

  TempDir dir;
  std::filesystem::path root = dir / "lib";
  std::filesystem::path db_path = root / ".quarl" / "index.sqlite";
  std::int64_t clock_ms = 1'700'000'000'000;

  // Writes a note file with its modified time.
  void note(const std::string& path, const std::string& text, std::int64_t mtime = T0);

  // The library of `root`, its index in its meta folder, over a vault that
  // gives up on a placeholder at once. Throws when it cannot open.
  library::Library open(bool owned = true);

  // The same over a vault the test can make fail, kept in `faults`.
  library::Library open_faulty(bool owned = true);
  FaultyVault* faults = nullptr;

  // A file's modified time as the vault reports it.
  std::int64_t mtime(const std::string& path) const;
};

// What a saving operation answered; throws on a failure (or no note).
Note ok(library::LibraryResult<Note> note);
Note some(library::LibraryResult<std::optional<Note>> note);

}  // namespace quarl::testing
