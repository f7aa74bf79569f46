#pragma once
// What the take kill test's child records, as a function of the version
// alone, so the test knows every take from the child's reports: version v
// is a take of its own length, every sample one value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "speech/whisper/wav.h"

namespace quarl::take_kill {

// Between a fifth of a second and about four seconds of audio, so a kill
// lands in short and long writes alike.
inline std::size_t samples_of(int v) {
  std::uint64_t x = static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull + 1;
  x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
  return 3'200 + static_cast<std::size_t>((x >> 7) % 60'000);
}

// A value a float carries exactly, and so the take's 16-bit sample too.
inline float level_of(int v) { return static_cast<float>(v % 50 + 1) / 64.0f; }

// The floats pushed for version v.
inline std::vector<float> pushed(int v) { return std::vector<float>(samples_of(v), level_of(v)); }

// The take version v leaves.
inline std::string take_of(int v) {
  const auto sample = static_cast<std::uint16_t>((v % 50 + 1) * 512);
  std::string take = whisper::wav::take_header(samples_of(v) * 2);
  for (std::size_t i = 0; i < samples_of(v); ++i) {
    take.push_back(static_cast<char>(sample & 0xFF));
    take.push_back(static_cast<char>(sample >> 8));
  }
  return take;
}

}  // namespace quarl::take_kill
