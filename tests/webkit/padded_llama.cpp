// Writes the tiny language model at a catalogue model's size, so that the
// application run by the window test finds that model installed, loads it
// in a moment and writes "hi" at every step of a generation.
//
//   quarl_padded_llama <path> <bytes>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>
#include <string_view>

#include "support/tiny_models.h"

int main(int argc, char** argv) {
  std::uint64_t bytes = 0;
  const std::string_view size = argc == 3 ? argv[2] : "";
  const auto read = std::from_chars(size.data(), size.data() + size.size(), bytes);
  if (argc != 3 || size.empty() || read.ec != std::errc{} ||
      read.ptr != size.data() + size.size()) {
    std::fprintf(stderr, "usage: quarl_padded_llama <path> <bytes>\n");
    return 2;
  }
  try {
    quarl::testing::write_padded_llama(argv[1], bytes, {.ranked = {"hi"}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[quarl_padded_llama] %s\n", e.what());
    return 1;
  }
  return 0;
}
