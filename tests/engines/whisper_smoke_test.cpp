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

struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextFree>;
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

class WhisperSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto quiet = [](ggml_log_level, const char*, void*) {};
    whisper_log_set(quiet, nullptr);
    ggml_log_set(quiet, nullptr);
  }

  ContextPtr load(const TempDir& dir) {
    auto path = dir / "tiny.bin";
    testing::write_tiny_whisper(path);
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    return ContextPtr(whisper_init_from_file_with_params_no_state(path.c_str(), params));
  }

  // A 440 Hz tone at 16 kHz.
  static std::vector<float> tone(double seconds) {
    std::vector<float> s(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 16000.0));
    return s;
  }

  static std::string text_of(whisper_state* state) {
    std::string text;
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
      text += whisper_full_get_segment_text_from_state(state, i);
    }
    return text;
  }
};

TEST_F(WhisperSmoke, TinyModelLoadsAsEnglishOnly) {
  TempDir dir;
  auto ctx = load(dir);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(whisper_n_vocab(ctx.get()), 51864);
  EXPECT_EQ(whisper_n_audio_ctx(ctx.get()), 1500);
  EXPECT_EQ(whisper_is_multilingual(ctx.get()), 0);
  EXPECT_EQ(whisper_token_eot(ctx.get()), 50256);
}

TEST_F(WhisperSmoke, FullDecodeOfTwoSecondsEndsWithTheModelsText) {
  TempDir dir;
  auto ctx = load(dir);
  ASSERT_TRUE(ctx);
  StatePtr state(whisper_init_state(ctx.get()));
  ASSERT_TRUE(state);

  auto samples = tone(2.0);
  // Once with the defaults (timestamps, temperature fallback), once the way
  // partial results are decoded (no timestamps, no fallback).
  for (bool timestamps : {true, false}) {
    SCOPED_TRACE(timestamps ? "with timestamps" : "without timestamps");
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.no_context = true;
    params.print_progress = params.print_realtime = params.print_timestamps = params.print_special = false;
    params.no_timestamps = !timestamps;
    if (!timestamps) params.temperature_inc = 0.0f;
    ASSERT_EQ(whisper_full_with_state(ctx.get(), state.get(), params, samples.data(), static_cast<int>(samples.size())), 0);
    EXPECT_EQ(text_of(state.get()), testing::kTinyWhisperText);
  }
}

TEST_F(WhisperSmoke, AbortCallbackStopsTheDecodeWithAFailure) {
  TempDir dir;
  auto ctx = load(dir);
  ASSERT_TRUE(ctx);
  StatePtr state(whisper_init_state(ctx.get()));
  ASSERT_TRUE(state);
  auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 1;
  params.print_progress = false;
  params.abort_callback = [](void*) { return true; };
  auto samples = tone(1.0);
  EXPECT_NE(whisper_full_with_state(ctx.get(), state.get(), params, samples.data(), static_cast<int>(samples.size())), 0);
}

TEST_F(WhisperSmoke, FileThatIsNoModelIsRefused) {
  TempDir dir;
  testing::write_file(dir / "junk.bin", "not a model at all");
  auto params = whisper_context_default_params();
  EXPECT_EQ(whisper_init_from_file_with_params_no_state((dir / "junk.bin").c_str(), params), nullptr);
}

}  // namespace
}  // namespace quarl
