#pragma once
// The note as the page sees it, with the phrases of its recording. This is
// the shape every note command answers with and `store_apply` takes back;
// the library fills it (from the index and the sidecar) and checks its
// values, this header only fixes its JSON form.
//
// Every member of a record has an initializer, so a designated initializer
// may leave out any of them without a warning.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "process/recorded_segment.h"

namespace quarl {

struct Note {
  std::string id{};
  std::string body{};           // the Markdown below the front matter
  std::int64_t created_at = 0;  // Unix ms
  std::int64_t updated_at = 0;  // Unix ms
  std::string source{};
  bool starred = false;
  std::optional<std::int64_t> archived_at{};  // Unix ms
  std::optional<std::int64_t> recording_ms{};
  std::optional<std::vector<RecordedSegment>> segments{};
  std::optional<std::string> formatted{};
  std::optional<std::int64_t> formatted_for{};
  std::optional<std::string> formatted_model{};
  // The library path; none for a draft that has no file yet, which is then
  // written without the key rather than with null.
  std::optional<std::string> path{};
  std::int64_t revision = 1;

  bool operator==(const Note&) const = default;
};

// About how long the compact JSON of a list of notes is, so the list the
// page gets is written into one allocation: the texts, a little more for the
// escapes of their line breaks, and the keys and numbers of each note.
inline std::size_t json_size_hint(const std::vector<Note>& notes) {
  std::size_t size = 2;
  for (const Note& n : notes) {
    const std::size_t texts = n.id.size() + n.body.size() + n.source.size() +
                              (n.path ? n.path->size() : 0) +
                              (n.formatted ? n.formatted->size() : 0) +
                              (n.formatted_model ? n.formatted_model->size() : 0);
    size += texts + texts / 16 + 320;
  }
  return size;
}

}  // namespace quarl

template <>
struct quarl::json::Record<quarl::Note> {
  using T = quarl::Note;
  static constexpr std::string_view name = "Note";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      required("body", &T::body),
      required("createdAt", &T::created_at),
      required("updatedAt", &T::updated_at),
      required("source", &T::source),
      defaulted("starred", &T::starred),
      optional("archivedAt", &T::archived_at),
      optional("recordingMs", &T::recording_ms),
      optional("segments", &T::segments),
      optional("formatted", &T::formatted),
      optional("formattedFor", &T::formatted_for),
      optional("formattedModel", &T::formatted_model),
      defaulted("path", &T::path).omit_when_absent(),
      defaulted("revision", &T::revision, 1),
  };
};
