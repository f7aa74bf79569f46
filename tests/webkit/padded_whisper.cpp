// Writes the tiny whisper model under the live model's size (or the one
// given, the better-words model's), so that the application run by the
// window test finds a model in place that loads in a moment and reads "x"
// in any audio.
//
//   quarl_padded_whisper <path> [<bytes>]

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>
#include <system_error>

#include "support/tiny_models.h"
#include "speech/whisper/model.h"

int main(int argc, char** argv) {
  std::uint64_t bytes = quarl::whisper::model::ACTIVE.bytes;
  bool read = argc == 2;
  if (argc == 3) {
    const std::string_view size = argv[2];
    const auto got = std::from_chars(size.data(), size.data() + size.size(), bytes);
    read = !size.empty() && got.ec == std::errc{} && got.ptr == size.data() + size.size();
  }
  if (!read) {
    std::fprintf(stderr, "usage: quarl_padded_whisper <path> [<bytes>]\n");
    return 2;
  }
  try {
    quarl::testing::write_padded_whisper(argv[1], bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[quarl_padded_whisper] %s\n", e.what());
    return 1;
  }
  return 0;
}
