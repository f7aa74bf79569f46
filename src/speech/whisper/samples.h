#pragma once
// Pushed audio as the page sends it: 32-bit float samples, little-endian,
// back to back.

#include <string_view>
#include <vector>

namespace quarl::whisper {

// One float per group of 4 bytes, little-endian whatever the machine; the
// caller has checked that the count is a multiple of 4 (a short tail is
// left out).
std::vector<float> f32_samples(std::string_view bytes);

}  // namespace quarl::whisper
