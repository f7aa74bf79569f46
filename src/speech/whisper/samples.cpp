#include "speech/whisper/samples.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace quarl::whisper {

std::vector<float> f32_samples(std::string_view bytes) {
  std::vector<float> samples;
  samples.reserve(bytes.size() / 4);
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    // Assembled byte by byte, so the order is the page's whatever this
    // machine's is.
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    samples.push_back(std::bit_cast<float>(bits));
  }
  return samples;
}

void make_finite(std::span<float> samples) {
  for (float& x : samples) {
    if (std::isnan(x)) {
      x = 0.0f;
    } else if (std::isinf(x)) {
      x = x > 0 ? 1.0f : -1.0f;
    }
  }
}

}  // namespace quarl::whisper
