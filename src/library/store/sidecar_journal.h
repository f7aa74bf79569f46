#pragma once
// A whole note from sync writes the note's file and then its sidecar: two
// files no one flush changes together. A kill or a power cut between the
// two would leave the new words beside the old formatted version, and a
// reader would answer them as one note. So, before the file of a note
// whose sidecar changes is written, the library writes down, flushed, in
// "<meta folder>/applying.json": the note's path, the size and hash of the
// file's new bytes, the hash of the sidecar they replace, and the new
// sidecar itself; the record goes once the operation is committed or wholly
// undone. Every scan first settles a record it finds: when the file holds
// exactly the new bytes and the sidecar is still the one replaced, the new
// sidecar is put in place (the note is new, so its sidecar is too); in
// every other case the sidecar stays as it is (the note is old, or the
// sidecar was written again since). So after any crash a note and its
// sidecar are both old or both new, and the sidecar's file keeps its form.
// The name is none the sweeps take or the sidecar reader reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"
#include "library/store/error.h"
#include "library/store/sidecar_record.h"
#include "library/store/vault.h"
#include "library/store/write_lock.h"

namespace quarl::library {

class Library;

struct PendingSidecar {
  std::string id{};
  std::string path{};  // the note's library path, once any move is made
  std::uint64_t size = 0;
  std::string hash{};                     // of the file's new bytes (bytes_hash)
  std::optional<std::string> replaces{};  // the old sidecar's bytes_hash; none: no file
  std::optional<Sidecar> sidecar{};       // the new one; none: its file goes

  bool operator==(const PendingSidecar&) const = default;
};

namespace sidecar_journal {

inline constexpr std::string_view FILE_NAME = "applying.json";

// The hash the record keeps of a file's bytes (base::fnv1a_hex): a check
// that a file still holds what was written.
std::string bytes_hash(std::string_view bytes);

// The record for writing `text` as the note at `path` with `next` as its
// sidecar; none when the sidecar's file would not change (or the id has no
// sidecar), so nothing need be written down.
std::optional<PendingSidecar> pending_for(const Vault& vault, std::string_view id,
                                          std::string_view path, std::string_view text,
                                          const Sidecar& next);

// Writes the record down, flushed, before the note's file is written. One
// at a time: every writer runs under the write lock.
LibraryResult<void> begin(const Vault& vault, const PendingSidecar& pending)
    REQUIRES(library_writes);

// Takes the record out, flushed; a failure is ignored (settle() finds the
// sidecar written and only removes the record).
void end(const Vault& vault);

// At the start of every scan, under the write lock (so no writer of this
// process is under way): settles a record as the header says, then
// removes it. Best effort: a sidecar that cannot be put in place leaves
// the record for the next scan. Answers the note's path when its sidecar
// was put in place, so the scan indexes the file again whatever its stamp.
std::optional<std::string> settle(Library& library) REQUIRES(library_writes);

}  // namespace sidecar_journal

}  // namespace quarl::library

template <>
struct quarl::json::Record<quarl::library::PendingSidecar> {
  using T = quarl::library::PendingSidecar;
  static constexpr std::string_view name = "PendingSidecar";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      required("path", &T::path),
      required("size", &T::size),
      required("hash", &T::hash),
      defaulted("replaces", &T::replaces).omit_when_absent(),
      defaulted("sidecar", &T::sidecar).omit_when_absent(),
  };
};
