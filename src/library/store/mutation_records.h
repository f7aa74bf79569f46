#pragma once
// The records of a confirmed spoken command's write: the request the page
// sends as it previewed it, and the answers of applying, undoing and asking
// for the newest write that still stands. Only the request is ever read,
// and it refuses keys it does not know, so a page that misspells a field
// learns of it instead of having a command applied without it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "json/json.h"
#include "library/store/note.h"

namespace quarl::library {

struct ApplyCommandRequest {
  std::string mutation_id{};  // the id the page gave this command's write
  std::string note_id{};
  std::string kind{};                             // "append" or "create", checked by the command
  std::optional<std::int64_t> before_revision{};  // the revision the preview was made from
  std::optional<std::string> before_body{};       // the body the preview was made from
  std::string after_body{};
  std::string source{};  // "editor" or "capture", checked by the command

  bool operator==(const ApplyCommandRequest&) const = default;
};

// The newest spoken-command write that still stands.
struct RecentCommand {
  std::string mutation_id{};
  std::string note_id{};
  std::string kind{};
  std::int64_t created_at = 0;  // Unix ms
};

// The variants of the two answers, tagged by "status".
struct Applied {
  std::string mutation_id{};
  Note note{};  // as written
};
struct Undone {
  std::string mutation_id{};
  std::optional<Note> note{};  // the restored note; none when the undo removed a created one
};
// The note is not what the preview or the command left: nothing written.
struct CommandConflict {
  std::optional<Note> current{};  // as it is now; none when there is no such note
};
struct AlreadyUndone {};
struct MutationNotFound {};

using ApplyAnswer = std::variant<Applied, CommandConflict>;
using UndoAnswer = std::variant<Undone, CommandConflict, AlreadyUndone, MutationNotFound>;

}  // namespace quarl::library

template <>
struct quarl::json::Record<quarl::library::ApplyCommandRequest> {
  using T = quarl::library::ApplyCommandRequest;
  static constexpr std::string_view name = "ApplyCommandRequest";
  static constexpr bool refuse_unknown = true;
  static inline const auto fields = std::tuple{
      required("mutationId", &T::mutation_id),
      required("noteId", &T::note_id),
      required("kind", &T::kind),
      optional("beforeRevision", &T::before_revision),
      optional("beforeBody", &T::before_body),
      required("afterBody", &T::after_body),
      required("source", &T::source),
  };
};

template <>
struct quarl::json::Record<quarl::library::RecentCommand> {
  using T = quarl::library::RecentCommand;
  static inline const auto fields = std::tuple{
      field("mutationId", &T::mutation_id),
      field("noteId", &T::note_id),
      field("kind", &T::kind),
      field("createdAt", &T::created_at),
  };
};

template <>
struct quarl::json::Record<quarl::library::Applied> {
  using T = quarl::library::Applied;
  static inline const auto fields = std::tuple{
      field("mutationId", &T::mutation_id),
      field("note", &T::note),
  };
};

template <>
struct quarl::json::Record<quarl::library::Undone> {
  using T = quarl::library::Undone;
  static inline const auto fields = std::tuple{
      field("mutationId", &T::mutation_id),
      field("note", &T::note),
  };
};

template <>
struct quarl::json::Record<quarl::library::CommandConflict> {
  using T = quarl::library::CommandConflict;
  static inline const auto fields = std::tuple{field("current", &T::current)};
};

template <>
struct quarl::json::Record<quarl::library::AlreadyUndone> {
  static inline const auto fields = std::tuple{};
};

template <>
struct quarl::json::Record<quarl::library::MutationNotFound> {
  static inline const auto fields = std::tuple{};
};

template <>
struct quarl::json::Tagged<quarl::library::ApplyAnswer> {
  static constexpr std::string_view tag = "status";
  static constexpr std::array<std::string_view, 2> words{"applied", "conflict"};
};

template <>
struct quarl::json::Tagged<quarl::library::UndoAnswer> {
  static constexpr std::string_view tag = "status";
  static constexpr std::array<std::string_view, 4> words{"undone", "conflict", "already-undone",
                                                         "not-found"};
};
