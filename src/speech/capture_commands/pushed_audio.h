#pragma once
// The audio of one capture_push, read from the request's body as the page
// sends it: raw little-endian f32 samples, or a JSON object whose "pcm"
// holds the same bytes in strict base64.

#include <expected>
#include <string>
#include <vector>

#include "framework/invoke.h"

namespace quarl::capture_commands {

// The samples, NaN made 0 and ±Inf ±1, or one of the sentences:
// "capture_push takes raw bytes or
// { "pcm": base64 } of little-endian f32 PCM" (a JSON body that does not
// parse, is no object or has no text "pcm"), "capture_push got pcm that is
// not valid base64: <why>", "capture_push got <n> bytes, which is not a
// whole number of f32 samples".
std::expected<std::vector<float>, std::string> pushed_samples(const framework::Payload& payload);

}  // namespace quarl::capture_commands
