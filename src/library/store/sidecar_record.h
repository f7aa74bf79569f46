#pragma once
// What a note keeps beside its Markdown that is not text: the recording's
// length and phrases, and the on-device model's formatted version. The
// same five facts `Note` carries under the same keys. Each key is written
// only when its value is present, so a sidecar with nothing in it is "{}"
// (and its file is removed rather than written).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "library/store/note.h"

namespace quarl::library {

struct Sidecar {
  std::optional<std::int64_t> recording_ms{};
  std::optional<std::vector<RecordedSegment>> segments{};
  std::optional<std::string> formatted{};
  std::optional<std::int64_t> formatted_for{};
  std::optional<std::string> formatted_model{};

  // The five facts as a whole note carries them.
  static Sidecar from_note(const Note& note) {
    return Sidecar{.recording_ms = note.recording_ms,
                   .segments = note.segments,
                   .formatted = note.formatted,
                   .formatted_for = note.formatted_for,
                   .formatted_model = note.formatted_model};
  }

  bool operator==(const Sidecar&) const = default;
};

}  // namespace quarl::library

template <>
struct quarl::json::Record<quarl::library::Sidecar> {
  using T = quarl::library::Sidecar;
  static constexpr std::string_view name = "Sidecar";
  static inline const auto fields = std::tuple{
      defaulted("recordingMs", &T::recording_ms).omit_when_absent(),
      defaulted("segments", &T::segments).omit_when_absent(),
      defaulted("formatted", &T::formatted).omit_when_absent(),
      defaulted("formattedFor", &T::formatted_for).omit_when_absent(),
      defaulted("formattedModel", &T::formatted_model).omit_when_absent(),
  };
};
