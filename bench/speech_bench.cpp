// Times speech decoding on a generated model of the live model's
// dimensions (base.en, Q5_1) over generated speech-like audio (60 s by
// default): bursts of 1 to 6 s with pauses of 0.3 to 2 s, from a fixed seed.
//
// "streamer/direct": the streamer fed in 100 ms pieces with a step after
// each, as the capture worker does, beside whisper_full_with_state run
// directly on the very windows, prompts and timestamp choices the streamer
// decoded (recorded through its decoder). The ratio is what the streamer
// and the engine add to decoding; it should stay near 1.
//
// "first partial": the audio fed at real pace, the time from pushing the
// first speech frame to the first Partial, beside its floor: the audio the
// partial rule had to wait for, plus one direct decode of that window.
//
//   quarl_speech_bench [seconds]

#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <random>
#include <string>
#include <vector>

#include "direct_whisper.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "whisper.h"
#include "speech/whisper/engine.h"
#include "speech/whisper/engine_decoder.h"
#include "speech/whisper/stream.h"
#include "speech/whisper/text.h"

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
std::vector<double> decode_directly(const std::filesystem::path& model, std::int32_t threads,
                                    const std::vector<Window>& windows) {
  whisper_context* ctx = quarl::bench::load_directly(model);
  whisper_state* state = whisper_init_state(ctx);
  std::vector<double> times;
  for (const auto& w : windows) {
    auto t = Clock::now();
    if (quarl::bench::decode_directly(ctx, state, threads, w.samples, w.prompt, w.timestamps) !=
        0) {
      std::fprintf(stderr, "direct decode failed\n");
    }
    times.push_back(seconds_since(t));
  }
  whisper_free_state(state);
  whisper_free(ctx);
  return times;
}

// The engine's decoder, recording each window it is handed and the audio
// pushed by then.
class Recording : public quarl::whisper::Decoder {
 public:
  Recording(engine::DecodingState state, std::vector<Window>& windows, const std::size_t& pushed,
            std::vector<std::size_t>& pushed_at)
      : inner_(std::move(state)), windows_(windows), pushed_(pushed), pushed_at_(pushed_at) {}

  std::expected<std::string, std::string> transcribe(std::span<const float> window,
                                                     std::string_view prompt,
                                                     bool timestamps) override {
    windows_.push_back({{window.begin(), window.end()}, std::string(prompt), timestamps});
    pushed_at_.push_back(pushed_);
    return inner_.transcribe(window, prompt, timestamps);
  }

 private:
  quarl::whisper::EngineDecoder inner_;
  std::vector<Window>& windows_;
  const std::size_t& pushed_;
  std::vector<std::size_t>& pushed_at_;
};

double sum(const std::vector<double>& v) {
  double total = 0;
  for (double x : v) total += x;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  quarl::testing::TempDir tmp;
  const auto model = tmp / "base-sized.bin";
  auto t = Clock::now();
  quarl::testing::write_whisper(model, quarl::testing::BASE_EN_DIMENSIONS,
                                quarl::testing::WhisperWeights::Q5_1);
  std::printf(
      "quarl_speech_bench: generated model of base.en's dimensions (Q5_1), %.1f MB, in %.1f s\n",
      static_cast<double>(std::filesystem::file_size(model)) / 1e6, seconds_since(t));

  std::vector<Burst> bursts;
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 60.0;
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

  constexpr std::size_t PIECE = RATE / 10;
  namespace stream = quarl::whisper::stream;

  // (1) The streamer as the worker drives it, then the same decodes alone.
  {
    std::vector<Window> windows;
    std::vector<std::size_t> pushed_at;
    std::size_t pushed = 0;
    stream::Streamer streamer(
        std::make_unique<Recording>(std::move(*state), windows, pushed, pushed_at));
    auto t0 = Clock::now();
    for (; pushed < audio.size();) {
      std::size_t n = std::min(PIECE, audio.size() - pushed);
      streamer.push(std::span(audio).subspan(pushed, n));
      pushed += n;
      if (auto events = streamer.step(); !events)
        std::fprintf(stderr, "%s\n", events.error().c_str());
    }
    if (auto events = streamer.finish(); !events)
      std::fprintf(stderr, "%s\n", events.error().c_str());
    double streamed = seconds_since(t0);
    double direct = sum(decode_directly(model, threads, windows));
    std::size_t commits = 0;
    for (auto& w : windows) commits += w.timestamps;
    std::printf("streamer/direct: %zu decodes (%zu commits, %zu partials), %d threads\n",
                windows.size(), commits, windows.size() - commits, threads);
    std::printf("  streamer           %10.3f s  real-time factor %.3f\n", streamed,
                streamed / seconds);
    std::printf("  whisper.cpp alone  %10.3f s  real-time factor %.3f\n", direct, direct / seconds);
    std::printf("  ratio              %10.3f\n", streamed / direct);
  }

  // (2) The first partial, the audio fed at real pace.
  {
    auto fresh = engine::SpeechEngine::new_state(*loaded, {});
    if (!fresh) {
      std::fprintf(stderr, "%s\n", fresh.error().c_str());
      return 1;
    }
    std::vector<Window> windows;
    std::vector<std::size_t> pushed_at;
    std::size_t pushed = 0;
    stream::Streamer streamer(
        std::make_unique<Recording>(std::move(*fresh), windows, pushed, pushed_at));
    const std::size_t first_speech = bursts.front().start;
    std::optional<Clock::time_point> speech_pushed;
    double latency = -1;
    auto start = Clock::now();
    while (pushed < audio.size() && latency < 0) {
      std::size_t n = std::min(PIECE, audio.size() - pushed);
      // Each piece is pushed once it has been "recorded".
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds((pushed + n) * 1'000'000 / RATE));
      streamer.push(std::span(audio).subspan(pushed, n));
      pushed += n;
      if (!speech_pushed && pushed > first_speech) speech_pushed = Clock::now();
      auto events = streamer.step();
      if (!events) continue;
      for (auto& e : *events) {
        if (std::holds_alternative<stream::Partial>(e) && speech_pushed) {
          latency = seconds_since(*speech_pushed);
          break;
        }
      }
    }
    if (latency < 0) {
      std::printf("first partial: none in %.0f s of audio\n", seconds);
      return 0;
    }
    // The decode that answered the partial is the last one recorded.
    std::vector<Window> last{windows.back()};
    double decode = decode_directly(model, threads, last).front();
    double wait =
        static_cast<double>(pushed_at.back() - std::min(pushed_at.back(), first_speech)) / RATE;
    std::printf("first partial: %.3f s after the first speech frame\n", latency);
    std::printf("  floor: %.3f s of audio to wait for + %.3f s one direct decode = %.3f s\n", wait,
                decode, wait + decode);
    std::printf("  ratio              %10.3f\n", latency / (wait + decode));
  }
  return 0;
}
