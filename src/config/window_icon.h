#pragma once
// The icon of every window that names none.

#include <cstdint>
#include <vector>

namespace quarl::config {

// 8-bit RGBA pixels in rows from the top.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 32 by 32 pixels, every one fully opaque: a white sheet with three ruled
// lines on a dark teal ground.
Image default_window_icon();

}  // namespace quarl::config
