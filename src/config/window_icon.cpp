/*
 * Paints the icon pixel by pixel, each later shape overriding the colour before it: ground, then
 * sheet, then rules.
 */
#include "config/window_icon.h"

namespace quarl::config {

Image default_window_icon() {
  constexpr std::uint32_t SIDE = 32;
  Image img{std::vector<std::uint8_t>(SIDE * SIDE * 4), SIDE, SIDE};
  for (std::uint32_t y = 0; y < SIDE; ++y) {
    for (std::uint32_t x = 0; x < SIDE; ++x) {
      std::uint8_t r = 0x1f, g = 0x5e, b = 0x5a;  // ground
      bool sheet = x >= 9 && x <= 22 && y >= 5 && y <= 26;
      if (sheet) r = g = b = 0xf4;
      bool rule = sheet && x >= 11 && x <= 20 && (y == 10 || y == 15 || y == 20);
      if (rule) r = 0x7a, g = 0x8c, b = 0x8a;
      // Four bytes a pixel, row after row: x 9, y 5 starts at byte (5 * 32 + 9) * 4 = 676.
      std::uint8_t* px = &img.rgba[(y * SIDE + x) * 4];
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = 0xff;
    }
  }
  return img;
}

}  // namespace quarl::config
