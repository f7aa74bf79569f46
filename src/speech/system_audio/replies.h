#pragma once
// What the computer-sound commands answer. Only ever written; a reason is
// written as null, never left out, when there is none.

#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace quarl::system_audio {

// `system_audio_available`
struct AudioSupport {
  bool supported = false;
  std::optional<std::string> reason{};  // why it is not supported
};

// `system_audio_status`
struct AudioStatus {
  bool capturing = false;
  bool heard = false;
};

// `system_audio_start`
struct AudioStart {
  bool capturing = false;
  std::optional<std::string> reason{};  // why nothing is being captured
};

}  // namespace quarl::system_audio

template <>
struct quarl::json::Record<quarl::system_audio::AudioSupport> {
  using T = quarl::system_audio::AudioSupport;
  static inline const auto fields = std::tuple{
      field("supported", &T::supported),
      field("reason", &T::reason),
  };
};

template <>
struct quarl::json::Record<quarl::system_audio::AudioStatus> {
  using T = quarl::system_audio::AudioStatus;
  static inline const auto fields = std::tuple{
      field("capturing", &T::capturing),
      field("heard", &T::heard),
  };
};

template <>
struct quarl::json::Record<quarl::system_audio::AudioStart> {
  using T = quarl::system_audio::AudioStart;
  static inline const auto fields = std::tuple{
      field("capturing", &T::capturing),
      field("reason", &T::reason),
  };
};
