#pragma once
// What is not text lives beside a note in two companions:
// - its sidecar, "<meta folder>/notes/<id>.json": the recording's length and
//   phrases and the model's formatted version. It exists only while it holds
//   something, and only for plain ids, so no id from outside ever becomes
//   part of a path;
// - its version history, "<stem>.versions" beside the note's file: the
//   page's text, kept whole and never read here. It follows the note on
//   every rename the library makes and goes with it.
// Companions follow their note best effort: a sidecar that cannot be read
// reads as none, and removing an emptied sidecar or a history ignores every
// failure. No lock of their own: callers hold the library's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/store/sidecar_record.h"
#include "library/store/vault.h"

namespace quarl::library {

// "<meta folder>/notes/<id>.json" when `id` is a plain id; none otherwise.
std::optional<std::filesystem::path> sidecar_path(const Vault& vault, std::string_view id);

// The sidecar of an id. None when the id has no sidecar path, the file is
// missing or cannot be read, or it does not hold exactly one Sidecar value
// with only white space after it. Never fails: callers take none as empty.
std::optional<Sidecar> read_sidecar(const Vault& vault, std::string_view id);

// Writes a sidecar that holds something whole, as compact JSON, so a failed
// write leaves the old one as it was; removes the file of an empty one,
// ignoring every failure. An id without a sidecar path writes nothing and
// succeeds. The "notes" folder is the library's to create, at its opening.
// A failure is the files arm of the library's error.
VaultResult<void> write_sidecar(const Vault& vault, std::string_view id, const Sidecar& sidecar);

// The bytes write_sidecar keeps for a sidecar that holds something.
std::string sidecar_bytes(const Sidecar& sidecar);

// The refusal of a sidecar that holds something for an id without a
// sidecar path: the row alone would lose it at the next rebuild, so the
// caller keeps nothing and says why. None when it can be kept.
std::optional<VaultError> refuse_unkept_sidecar(const Vault& vault, std::string_view id,
                                                const Sidecar& sidecar);

// Removes the sidecar of an id, when it has a path; no failure is reported.
void remove_sidecar(const Vault& vault, std::string_view id);

// The history companion of a note path: its stem (the path less a final
// ".md" or ".MD", those spellings only) followed by ".versions".
inline constexpr std::string_view VERSIONS_SUFFIX = ".versions";
std::string versions_path(std::string_view note_path);

// Removes a note's history; a missing one is the common case, and no failure
// is reported.
void remove_versions(Vault& vault, std::string_view note_path);

// Moves a note's file and then its history. The history moves only when it
// exists and nothing is at the new name: a companion already there is never
// overwritten. A failure of either move is the vault's error (the files arm
// of the library's error); after a failed history move the note has moved.
VaultResult<void> rename_versions(Vault& vault, std::string_view from, std::string_view to);

}  // namespace quarl::library
