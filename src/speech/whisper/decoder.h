#pragma once
// What the streaming transcriber asks of the speech engine: the text of one
// window of 16 kHz audio. Behind this seam the capture decodes with a real
// model, and tests answer with scripted texts and failures.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quarl::whisper {

class Decoder {
 public:
  virtual ~Decoder() = default;

  // The raw decoded text of `window` (neither cleaned nor filtered), decoded
  // with `prompt` (may be empty) and with or without timestamps; or the
  // engine's failure sentence.
  virtual std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                             std::string_view prompt,
                                                             bool timestamps) = 0;
};

}  // namespace quarl::whisper
