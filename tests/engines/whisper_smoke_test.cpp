// whisper.cpp, built against the same ggml as llama.cpp, loads the tiny
// model and runs full decodes over generated audio.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "whisper.h"

namespace quarl {
namespace {

using testing::TempDir;

// Drives the library through a fixture that writes and loads the model anew for each test and
// pairs the context with a separately made state. A decode feeds a generated tone through both and
// leaves its segments in the state, from which the text is then joined. The deleters let
// unique_ptr release the C objects, and since the state is declared after the context, it is freed
// first. The refusal of a junk file is tested without the fixture.
struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextFree>;
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

void quiet_logs() {
  auto quiet = [](ggml_log_level, const char*, void*) {};
  whisper_log_set(quiet, nullptr);
  // ggml logs through its own callback, so silencing whisper alone would leave its messages on.
  ggml_log_set(quiet, nullptr);
}

// A 440 Hz tone at 16 kHz.
std::vector<float> tone(double seconds) {
  // Two seconds give 32000 samples.
  std::vector<float> s(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 16000.0));
  return s;
}

// The tiny model, loaded, with one decoding state.
class WhisperSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { quiet_logs(); }

  void SetUp() override {
    auto path = dir_ / "tiny.bin";
    testing::write_tiny_whisper(path);
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    // Loaded without a built-in state, the context serves only the calls that take a state
    // explicitly, as decode and text do.
    ctx_.reset(whisper_init_from_file_with_params_no_state(path.c_str(), params));
    ASSERT_TRUE(ctx_);
    state_.reset(whisper_init_state(ctx_.get()));
    ASSERT_TRUE(state_);
  }

  // Greedy defaults with every console print off.
  static whisper_full_params quiet_params() {
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.print_progress = params.print_realtime = params.print_timestamps = params.print_special =
        false;
    return params;
  }

  int decode(const whisper_full_params& params, double seconds) {
    auto samples = tone(seconds);
    return whisper_full_with_state(ctx_.get(), state_.get(), params, samples.data(),
                                   static_cast<int>(samples.size()));
  }

  std::string text() {
    std::string text;
    // Each full decode replaces the segments in the state, so this reads the latest run only.
    for (int i = 0; i < whisper_full_n_segments_from_state(state_.get()); ++i) {
      text += whisper_full_get_segment_text_from_state(state_.get(), i);
    }
    return text;
  }

  TempDir dir_;
  ContextPtr ctx_;
  StatePtr state_;
};

TEST_F(WhisperSmoke, TinyModelLoadsAsEnglishOnly) {
  // The library tells the kinds apart by vocabulary size: 51865 entries or more count as
  // multilingual, so 51864 is English-only and its end-of-text token is 50256 instead of 50257.
  EXPECT_EQ(whisper_n_vocab(ctx_.get()), 51864);
  EXPECT_EQ(whisper_n_audio_ctx(ctx_.get()), 1500);
  EXPECT_EQ(whisper_is_multilingual(ctx_.get()), 0);
  EXPECT_EQ(whisper_token_eot(ctx_.get()), 50256);
}

TEST_F(WhisperSmoke, FullDecodeOfTwoSecondsEndsWithTheModelsText) {
  // Once with the defaults (timestamps, temperature fallback), once the way
  // partial results are decoded (no timestamps, no fallback).
  for (bool timestamps : {true, false}) {
    SCOPED_TRACE(timestamps ? "with timestamps" : "without timestamps");
    auto params = quiet_params();
    // Both passes share one state; this keeps the text of the first from prompting the second.
    params.no_context = true;
    params.no_timestamps = !timestamps;
    // With no increment there is a single temperature to try, so a poor result is not decoded
    // again at a higher one.
    if (!timestamps) params.temperature_inc = 0.0f;
    ASSERT_EQ(decode(params, 2.0), 0);
    EXPECT_EQ(text(), testing::TINY_WHISPER_TEXT);
  }
}

TEST_F(WhisperSmoke, AbortCallbackStopsTheDecodeWithAFailure) {
  auto params = quiet_params();
  // Returning true asks for a stop at the first check, so the decode cannot finish.
  params.abort_callback = [](void*) { return true; };
  EXPECT_NE(decode(params, 1.0), 0);
}

TEST(WhisperLoad, FileThatIsNoModelIsRefused) {
  // A plain TEST does not run the fixture's suite setup, so the logs are silenced here.
  quiet_logs();
  TempDir dir;
  testing::write_file(dir / "junk.bin", "not a model at all");
  auto params = whisper_context_default_params();
  EXPECT_EQ(whisper_init_from_file_with_params_no_state((dir / "junk.bin").c_str(), params),
            nullptr);
}

}  // namespace
}  // namespace quarl
