#pragma once
// The library's birth record, "library.json" in its hidden folder: the
// record's format, when the library was made, and the one move of notes out
// of the old notes database once it has happened. Written pretty for people
// to read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "files/files.h"
#include "json/json.h"
#include "library/store/error.h"

namespace quarl::library {

struct Manifest {
  std::uint32_t version = 1;  // the record's format
  std::string created{};      // the date text of when the library was made
  // The old notes database the notes moved out of, by its file name, and
  // how many moved; both none until the move is done.
  std::optional<std::string> moved_from{};
  std::optional<std::uint64_t> moved_notes{};

  bool operator==(const Manifest&) const = default;
};

// Writes the birth record "library.json" into the library's meta folder when
// it is not there (its metadata cannot be read): version 1, created at
// `now` as a date text, no move. An existing file is left as it is,
// whatever it holds. A failed write is the files arm.
LibraryResult<void> write_manifest(const std::filesystem::path& meta_dir, std::int64_t now,
                                   files::Files& files);

}  // namespace quarl::library

template <>
struct quarl::json::Record<quarl::library::Manifest> {
  using T = quarl::library::Manifest;
  static constexpr std::string_view name = "Manifest";
  static inline const auto fields = std::tuple{
      required("version", &T::version),
      required("created", &T::created),
      defaulted("movedFrom", &T::moved_from).omit_when_absent(),
      defaulted("movedNotes", &T::moved_notes).omit_when_absent(),
  };
};
