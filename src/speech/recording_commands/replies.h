#pragma once
// What `recording_digest` and `recording_delete` answer. Only ever written.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace quarl::recording_commands {

struct RecordingDigest {
  std::string sha256{};  // 64 lower-case hexadecimal digits of the recording's bytes
  std::uint64_t bytes = 0;
};

struct RecordingRemoval {
  std::vector<std::string> removed{};  // the ids whose recording was removed
  std::uint64_t freed_bytes = 0;       // the bytes those files held
};

}  // namespace quarl::recording_commands

template <>
struct quarl::json::Record<quarl::recording_commands::RecordingDigest> {
  using T = quarl::recording_commands::RecordingDigest;
  static inline const auto fields = std::tuple{
      field("sha256", &T::sha256),
      field("bytes", &T::bytes),
  };
};

template <>
struct quarl::json::Record<quarl::recording_commands::RecordingRemoval> {
  using T = quarl::recording_commands::RecordingRemoval;
  static inline const auto fields = std::tuple{
      field("removed", &T::removed),
      field("freedBytes", &T::freed_bytes),
  };
};
