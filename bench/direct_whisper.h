#pragma once
// whisper.cpp's own calls, set up by the speech engine's own functions
// (speech/whisper/engine.h): the floor the speech benchmarks put the
// engine's figures beside.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "speech/whisper/engine.h"
#include "whisper.h"

namespace quarl::bench {

// One model loaded and one state made as the engine makes them, decoding
// windows as the engine decodes them: padded to a second, the prompt
// tokenized the engine's way, the engine's parameters, and the engine's
// counts of encodes and temperature tries kept.
class DirectWhisper {
 public:
  DirectWhisper(const std::filesystem::path& model, std::int32_t threads) : threads_(threads) {
    auto params = whisper_context_default_params();
    whisper::engine::apply_load_params(params);
    context_ = whisper_init_from_file_with_params_no_state(model.c_str(), params);
    if (context_ == nullptr) throw std::runtime_error("whisper.cpp cannot load " + model.string());
    state_ = whisper_init_state(context_);
    if (state_ == nullptr) {
      whisper_free(context_);
      throw std::runtime_error("whisper.cpp cannot make a decoding state");
    }
  }
  DirectWhisper(const DirectWhisper&) = delete;
  DirectWhisper& operator=(const DirectWhisper&) = delete;
  ~DirectWhisper() {
    whisper_free_state(state_);
    whisper_free(context_);
  }

  // Decodes one window and answers the text of its segments joined, as the
  // engine's transcribe_text does; throws when whisper.cpp fails.
  std::string decode(std::span<const float> window, std::string_view prompt, bool timestamps) {
    std::vector<float> padded;
    const auto samples = whisper::engine::padded_window(window, padded);
    const auto tokens = whisper::engine::prompt_tokens(
        prompt, [this](const char* text, std::int32_t* out, int capacity) {
          return whisper_tokenize(context_, text, out, capacity);
        });
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    whisper::engine::apply_decoding_params(params, threads_, tokens, timestamps, &counts_);
    if (whisper_full_with_state(context_, state_, params, samples.data(),
                                static_cast<int>(samples.size())) != 0) {
      throw std::runtime_error("a direct decode failed");
    }
    std::string text;
    for (int i = 0, n = whisper_full_n_segments_from_state(state_); i < n; ++i) {
      text += whisper_full_get_segment_text_from_state(state_, i);
    }
    return text;
  }

  const whisper::engine::DecodeCounts& counts() const { return counts_; }

 private:
  std::int32_t threads_;
  whisper_context* context_ = nullptr;
  whisper_state* state_ = nullptr;
  whisper::engine::DecodeCounts counts_;
};

}  // namespace quarl::bench
