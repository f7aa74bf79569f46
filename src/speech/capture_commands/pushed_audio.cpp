/*
 * Turns a request body into float samples in three steps: get the bytes, raw or from base64 in
 * JSON, check their length, then decode them and replace values that are not finite. Each step
 * returns its own sentence on failure.
 */
#include "speech/capture_commands/pushed_audio.h"

#include "crypto/base64/base64.h"
#include "json/json.h"
#include "speech/whisper/samples.h"

namespace quarl::capture_commands {

namespace {

constexpr const char* TAKES =
    "capture_push takes raw bytes or { \"pcm\": base64 } of little-endian f32 PCM";

std::expected<std::string, std::string> pushed_bytes(const framework::Payload& payload) {
  if (payload.is_bytes()) return payload.data();
  auto body = json::parse_argument(payload.data());
  if (!body || body->kind() != json::Value::Kind::object) return std::unexpected(TAKES);
  const json::Value* pcm = body->find("pcm");
  if (pcm == nullptr || pcm->kind() != json::Value::Kind::string) return std::unexpected(TAKES);
  auto decoded = base64::decode(pcm->as_string());
  if (!decoded) {
    return std::unexpected("capture_push got pcm that is not valid base64: " + decoded.error());
  }
  return std::move(*decoded);
}

}  // namespace

std::expected<std::vector<float>, std::string> pushed_samples(const framework::Payload& payload) {
  auto bytes = pushed_bytes(payload);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Each f32 takes 4 bytes: 8 bytes give 2 samples, while 10 leave a remainder of 2 and are
  // refused. An empty body passes and gives no samples.
  if (bytes->size() % 4 != 0) {
    return std::unexpected("capture_push got " + std::to_string(bytes->size()) +
                           " bytes, which is not a whole number of f32 samples");
  }
  std::vector<float> samples = whisper::f32_samples(*bytes);
  // Before the mix, the level meter and the decoder see them.
  whisper::make_finite(samples);
  return samples;
}

}  // namespace quarl::capture_commands
