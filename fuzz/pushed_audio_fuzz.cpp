// Arbitrary bodies through capture_commands::pushed_samples: the first
// byte says raw bytes (even) or a JSON body (odd), the rest is the body.
//
// Properties: a raw body is refused only for its byte count, and a body
// that reads answers one float per 4 bytes, each the bytes' little-endian
// bits, except that a NaN reads as 0 and an infinity as 1 of its sign;
// every refusal is one of the three sentences; a JSON body that reads
// holds a "pcm" text that decodes to four times as many bytes as samples.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "crypto/base64/base64.h"
#include "speech/capture_commands/pushed_audio.h"
#include "check.h"
#include "json/json.h"

namespace {

using namespace quarl;
using fuzz::require;

bool known_refusal(const std::string& error) {
  return error == "capture_push takes raw bytes or { \"pcm\": base64 } of little-endian f32 PCM" ||
         error.starts_with("capture_push got pcm that is not valid base64: ") ||
         (error.starts_with("capture_push got ") &&
          error.ends_with(" bytes, which is not a whole number of f32 samples"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = data[0] % 2 == 0;
  const std::string body(fuzz::text_of(data + 1, size - 1));
  auto samples = capture_commands::pushed_samples(raw ? framework::Payload::bytes(body)
                                                      : framework::Payload::json(body));
  if (!samples) {
    require(known_refusal(samples.error()), "a refusal is one of the three sentences");
    if (raw) require(body.size() % 4 != 0, "a raw body is refused only for its byte count");
    return 0;
  }
  if (raw) {
    require(samples->size() * 4 == body.size(), "one float per 4 raw bytes");
    for (std::size_t i = 0; i < samples->size(); ++i) {
      std::uint32_t bits = 0;
      for (int b = 3; b >= 0; --b) bits = bits << 8 | static_cast<unsigned char>(body[i * 4 + b]);
      float sent;
      std::memcpy(&sent, &bits, 4);
      const float got = (*samples)[i];
      if (std::isnan(sent)) {
        require(got == 0.0f && !std::signbit(got), "a NaN reads as 0");
      } else if (std::isinf(sent)) {
        require(got == (sent > 0 ? 1.0f : -1.0f), "an infinity reads as 1 of its sign");
      } else {
        std::uint32_t kept;
        std::memcpy(&kept, &got, 4);
        require(kept == bits, "each float is its bytes read little-endian");
      }
    }
  } else {
    auto value = json::parse_argument(body);
    require(value.has_value(), "a JSON body that reads parses");
    const json::Value* pcm = value->find("pcm");
    require(pcm != nullptr && pcm->kind() == json::Value::Kind::string, "it holds a text pcm");
    auto bytes = base64::decode(pcm->as_string());
    require(bytes && bytes->size() == samples->size() * 4, "pcm decodes to 4 bytes a sample");
  }
  return 0;
}
