// Writes the tiny whisper model under the live model's size, so that the
// application run by the window test finds a live model in place that
// loads in a moment and reads "x" in any audio.
//
//   quarl_padded_whisper <path>

#include <cstdio>
#include <exception>

#include "support/tiny_models.h"
#include "speech/whisper/model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarl_padded_whisper <path>\n");
    return 2;
  }
  try {
    quarl::testing::write_padded_whisper(argv[1], quarl::whisper::model::ACTIVE.bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[quarl_padded_whisper] %s\n", e.what());
    return 1;
  }
  return 0;
}
