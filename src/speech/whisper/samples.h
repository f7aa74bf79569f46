#pragma once
// Pushed audio as the page sends it: 32-bit float samples, little-endian,
// back to back.

#include <span>
#include <string_view>
#include <vector>

namespace quarl::whisper {

// One float per group of 4 bytes, little-endian whatever the machine; the
// caller has checked that the count is a multiple of 4 (a short tail is
// left out).
std::vector<float> f32_samples(std::string_view bytes);

// Samples that are no numbers made plain, in place: NaN becomes 0, +Inf 1
// and -Inf -1. One such sample would otherwise poison the sums of the
// level meter and the decoder, and a whole phrase would come back empty.
void make_finite(std::span<float> samples);

}  // namespace quarl::whisper
