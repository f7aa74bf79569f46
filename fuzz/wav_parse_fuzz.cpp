// Any bytes as a WAV file through whisper::wav::parse, the same bytes' first
// 44 as a take's header (recorder_header), chunk_header at every offset of
// the head and beyond the end, and samples over the bytes in the format the
// first bytes pick.
//
// Properties: nothing is read past the bytes (ASan); every sample comes from
// data at or after offset 44 (a data chunk follows at least the RIFF header
// and a 16-byte "fmt " chunk), so there are at most (n - 44) / 2; a file in
// the take layout is read to its end, one sample a whole frame of what is
// there; a header that is taken answers the u32 at 40 and the size less 44
// rounded down to even; a plausible chunk's body ends within the bytes.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "check.h"
#include "speech/whisper/wav.h"

namespace {

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return u16_at(b, at) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wav = quarl::whisper::wav;
  using quarl::fuzz::require;
  const std::string_view bytes = quarl::fuzz::text_of(data, size);

  const auto head = wav::recorder_header(bytes, size);
  if (head) {
    require(size >= 44, "a header is taken only from 44 bytes");
    require(head->declared == u32_at(bytes, 40), "the declared length is the u32 at 40");
    require(head->present == (size & ~std::size_t{1}) - 44,
            "the present length is the size rounded down to even, less 44");
  }

  const auto parsed = wav::parse(bytes);
  if (parsed) {
    require(size >= 44 && parsed->size() <= (size - 44) / 2, "samples come from the data only");
    if (head && bytes.substr(8, 4) == "WAVE") {
      // The take layout: "fmt " at 12 with its 16 bytes, "data" at 36.
      const std::uint64_t frame = std::uint64_t{u16_at(bytes, 34)} / 8 * u16_at(bytes, 22);
      require(frame > 0 && parsed->size() == (size - 44) / frame,
              "a take is read to the end of its file");
    }
  }

  for (std::uint64_t at = 0; at <= std::min<std::size_t>(size, 64); ++at) {
    if (wav::chunk_header(bytes, at)) {
      require(at + 8 + u32_at(bytes, at + 4) <= size, "a plausible chunk ends within the bytes");
    }
  }
  require(!wav::chunk_header(bytes, std::numeric_limits<std::uint64_t>::max() - 3),
          "no chunk past the end");

  if (size >= 6) {
    const std::uint16_t tag = (data[0] & 1) ? 3 : 1;
    const std::uint16_t channels = u16_at(bytes, 1);
    const std::uint16_t bits = (data[3] & 1) ? (tag == 3 ? 32 : 16) : data[4];
    const auto floats = wav::samples(bytes.substr(5), tag, channels, bits);
    if (floats) {
      const std::size_t width = bits / 8;
      const std::size_t per_frame = channels == 0 ? 1 : channels;
      require(floats->size() == (size - 5) / width / per_frame, "one float a whole frame");
    }
  }
  return 0;
}
