#pragma once
// whisper.cpp's own calls, set up as the speech engine sets up its own
// (speech/whisper/engine.h): the floor the speech benchmarks put the
// engine's figures beside.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "speech/whisper/engine.h"
#include "whisper.h"

namespace quarl::bench {

// The model as the engine loads it; null when whisper.cpp cannot read it.
inline whisper_context* load_directly(const std::filesystem::path& model) {
  auto params = whisper_context_default_params();
  whisper::engine::apply_load_params(params);
  return whisper_init_from_file_with_params_no_state(model.c_str(), params);
}

// One window decoded as the engine decodes it: padded to a second, the
// prompt tokenized the engine's way, the engine's parameters. Answers
// whisper_full_with_state's result, 0 on success.
inline int decode_directly(whisper_context* context, whisper_state* state, std::int32_t threads,
                           std::span<const float> window, std::string_view prompt,
                           bool timestamps) {
  std::vector<float> padded;
  const auto samples = whisper::engine::padded_window(window, padded);
  const auto tokens = whisper::engine::prompt_tokens(
      prompt, [context](const char* text, std::int32_t* out, int capacity) {
        return whisper_tokenize(context, text, out, capacity);
      });
  auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  whisper::engine::apply_decoding_params(params, threads, tokens, timestamps);
  return whisper_full_with_state(context, state, params, samples.data(),
                                 static_cast<int>(samples.size()));
}

}  // namespace quarl::bench
