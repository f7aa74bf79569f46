// Times speech decoding on a generated model of the live model's
// dimensions (base.en, Q5_1) over 60 s of generated speech-like audio:
// bursts of 1 to 6 s with pauses of 0.3 to 2 s, from a fixed seed.
//
// "direct": each burst, with the half second around it, decoded through the
// speech engine as a committed phrase is (the cue prompt, timestamps on),
// beside the very same windows handed to whisper_full_with_state with the
// same parameters and no engine in between. The ratio shows what the
// engine's own work (padding, prompt tokens, callbacks, text) adds.
//
//   quarl_speech_bench

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "whisper.h"
#include "whisper/engine.h"
#include "whisper/text.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace engine = quarl::whisper::engine;

constexpr std::size_t RATE = 16'000;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Burst {
  std::size_t start, end;  // samples
};

// Noise at 0.001 between bursts of a loudness-modulated mix of tones and
// noise near 0.1, as a voice is beside a quiet room.
std::vector<float> speech_like(double seconds, std::vector<Burst>& bursts) {
  std::mt19937 gen(20261215);
  std::uniform_real_distribution<double> burst_len(1.0, 6.0), pause_len(0.3, 2.0), unit(-1.0, 1.0);
  std::vector<float> audio(static_cast<std::size_t>(seconds * RATE));
  std::size_t at = static_cast<std::size_t>(pause_len(gen) * RATE);
  for (auto& s : audio) s = static_cast<float>(0.001 * unit(gen));
  while (at < audio.size()) {
    std::size_t end = std::min(audio.size(), at + static_cast<std::size_t>(burst_len(gen) * RATE));
    double pitch = 110.0 + 90.0 * (unit(gen) + 1.0);
    for (std::size_t i = at; i < end; ++i) {
      double t = static_cast<double>(i) / RATE;
      double syllables = 0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t);
      double voice = std::sin(2 * M_PI * pitch * t) + 0.5 * std::sin(2 * M_PI * 2 * pitch * t);
      audio[i] = static_cast<float>(0.1 * syllables * (0.6 * voice + 0.3 * unit(gen)));
    }
    bursts.push_back({at, end});
    at = end + static_cast<std::size_t>(pause_len(gen) * RATE);
  }
  return audio;
}

struct Window {
  std::vector<float> samples;
  std::string prompt;
  bool timestamps;
};

// whisper_full_with_state on each window with the engine's parameters, as
// plainly as the library allows.
double decode_directly(const std::filesystem::path& model, std::int32_t threads,
                       const std::vector<Window>& windows) {
  auto cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cparams);
  whisper_state* state = whisper_init_state(ctx);
  double total = 0;
  for (const auto& w : windows) {
    auto t = Clock::now();
    std::vector<float> padded;
    auto samples = engine::padded_window(w.samples, padded);
    std::vector<whisper_token> tokens(w.prompt.size() + 1);
    int n = w.prompt.empty() ? 0
                             : whisper_tokenize(ctx, w.prompt.c_str(), tokens.data(),
                                                static_cast<int>(tokens.size()));
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = threads;
    params.no_context = true;
    params.print_special = params.print_progress = params.print_realtime = params.print_timestamps =
        false;
    params.suppress_blank = params.suppress_nst = true;
    params.prompt_tokens = n > 0 ? tokens.data() : nullptr;
    params.prompt_n_tokens = std::max(n, 0);
    params.no_timestamps = !w.timestamps;
    if (!w.timestamps) params.temperature_inc = 0.0f;
    if (whisper_full_with_state(ctx, state, params, samples.data(),
                                static_cast<int>(samples.size())) != 0) {
      std::fprintf(stderr, "direct decode failed\n");
    }
    total += seconds_since(t);
  }
  whisper_free_state(state);
  whisper_free(ctx);
  return total;
}

}  // namespace

int main() {
  quarl::testing::TempDir tmp;
  const auto model = tmp / "base-sized.bin";
  auto t = Clock::now();
  quarl::testing::write_whisper(model, quarl::testing::BASE_EN_DIMENSIONS,
                                quarl::testing::WhisperWeights::Q5_1);
  std::printf(
      "quarl_speech_bench: generated model of base.en's dimensions (Q5_1), %.1f MB, in %.1f s\n",
      static_cast<double>(std::filesystem::file_size(model)) / 1e6, seconds_since(t));

  std::vector<Burst> bursts;
  const double seconds = 60.0;
  auto audio = speech_like(seconds, bursts);
  std::printf("audio: %.0f s, %zu bursts\n", seconds, bursts.size());

  const std::int32_t threads = engine::decoding_threads();
  auto loaded = engine::SpeechEngine::load(model, threads);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  auto state = engine::SpeechEngine::new_state(*loaded, {});
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }

  // The windows a commit of each burst would decode, with the first prompt.
  std::vector<Window> windows;
  const std::string prompt =
      quarl::whisper::text::prompt("", quarl::whisper::text::PROMPT_TAIL_CHARS);
  for (auto [start, end] : bursts) {
    std::size_t from = start >= RATE / 4 ? start - RATE / 4 : 0;
    std::size_t to = std::min(audio.size(), end + RATE / 4);
    windows.push_back({{audio.begin() + static_cast<std::ptrdiff_t>(from),
                        audio.begin() + static_cast<std::ptrdiff_t>(to)},
                       prompt,
                       true});
  }

  double through_engine = 0;
  for (auto& w : windows) {
    auto t0 = Clock::now();
    auto text = engine::SpeechEngine::transcribe_text(*state, w.samples, w.prompt, w.timestamps);
    through_engine += seconds_since(t0);
    if (!text) std::fprintf(stderr, "%s\n", text.error().c_str());
  }
  double direct = decode_directly(model, threads, windows);
  std::printf("direct: %zu windows, %d threads\n", windows.size(), threads);
  std::printf("  through the engine %10.3f s  real-time factor %.3f\n", through_engine,
              through_engine / seconds);
  std::printf("  whisper.cpp alone  %10.3f s  real-time factor %.3f\n", direct, direct / seconds);
  std::printf("  ratio              %10.3f\n", through_engine / direct);
  return 0;
}
