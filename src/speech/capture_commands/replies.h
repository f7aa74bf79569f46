#pragma once
// What `capture_stop` and `transcribe_wav` answer. Only ever written.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace quarl::capture_commands {

struct CaptureResult {
  std::string transcript{};  // the committed phrases of the take
  std::optional<std::uint64_t>
      recorded_ms{};  // the kept recording's length; none when none was kept
};

struct Transcription {
  std::string text{};
  std::uint64_t audio_ms = 0;    // the length of the audio
  std::uint64_t elapsed_ms = 0;  // how long the transcription took
  std::string model{};           // the speech model used
};

}  // namespace quarl::capture_commands

template <>
struct quarl::json::Record<quarl::capture_commands::CaptureResult> {
  using T = quarl::capture_commands::CaptureResult;
  static inline const auto fields = std::tuple{
      field("transcript", &T::transcript),
      field("recordedMs", &T::recorded_ms),
  };
};

template <>
struct quarl::json::Record<quarl::capture_commands::Transcription> {
  using T = quarl::capture_commands::Transcription;
  static inline const auto fields = std::tuple{
      field("text", &T::text),
      field("audioMs", &T::audio_ms),
      field("elapsedMs", &T::elapsed_ms),
      field("model", &T::model),
  };
};
