#pragma once
// The speech engine: the one place that talks to whisper.cpp. A model file
// is loaded once into a SpeechEngine shared by reference count; each user
// (a live capture, one better-words pass, one WAV transcription) decodes on
// its own DecodingState, which holds the engine, whisper.cpp's decoding
// state and the flag that stops a running decode.
//
// Samples are 16 kHz mono floats in [-1, 1]; times are milliseconds from the
// window's first sample (index x 1000 / 16000, rounded down).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "process/recorded_segment.h"

// whisper.cpp's types are only named here; engine.cpp is the one place
// that includes its header.
struct whisper_context_params;
struct whisper_full_params;

namespace quarl::whisper::engine {

class SpeechEngine;

// Samples of one window the decoder is handed at the least: shorter ones
// are padded with zeros to one second.
inline constexpr std::size_t MIN_WINDOW_SAMPLES = 16'000;
// The most samples whisper.cpp can be handed at once (it counts them in a
// C int); a longer window is refused.
inline constexpr std::size_t MAX_WINDOW_SAMPLES = 2'147'483'647;

// What whisper.cpp did in the decodes of one state, counted only when a
// caller asks (the benchmarks set it on both sides of a comparison). Each
// pass over up to 30 s of spectrogram is one encode, decoded once at
// temperature 0 and once more for every fallback to a higher temperature.
struct DecodeCounts {
  std::uint64_t encodes = 0;
  std::uint64_t tries = 0;  // sampled decodes of those encodes, fallbacks included
  // Reads of the abort flag before the first try of the decode: how often
  // a raised flag could have stopped the encoder.
  std::uint64_t encoder_polls = 0;

  std::uint64_t fallbacks() const { return tries - encodes; }
};

// One user's decoding state: after each decode it holds that decode's
// segments until the next. Used by one thread at a time; move-only.
struct DecodingState {
  struct Impl;

  DecodingState(std::shared_ptr<SpeechEngine> engine, std::unique_ptr<Impl> impl, CancelFlag abort);
  DecodingState(DecodingState&&) noexcept;
  DecodingState& operator=(DecodingState&&) noexcept;
  ~DecodingState();

  std::shared_ptr<SpeechEngine> engine;  // keeps the model alive
  std::unique_ptr<Impl> state;           // whisper.cpp's state, freed with this
  CancelFlag abort;                      // raised: a running decode stops
  std::shared_ptr<DecodeCounts> counts;  // null unless a caller counts the decodes
};

class SpeechEngine {
 public:
  struct Model;

  // Loads the model file; `threads` below 1 is stored as 1. The first load
  // of the process silences whisper.cpp's and ggml's logs for good.
  // Errors: "cannot load the model at {path}: {description}".
  static std::expected<std::shared_ptr<SpeechEngine>, std::string> load(
      const std::filesystem::path& model, std::int32_t threads);

  // Errors: "cannot create whisper state: {description}".
  static std::expected<DecodingState, std::string> new_state(
      const std::shared_ptr<SpeechEngine>& engine, CancelFlag abort);

  // Decodes one window greedily; the segments stay in the state. A window
  // under one second is padded with zeros (a copy); a longer one is handed
  // over as it is. A prompt that cannot be tokenized (too many tokens, a
  // NUL inside) is left out. `timestamps` off also turns the temperature
  // fallback off. The progress cell, when given, holds the last percentage.
  // Errors (a raised abort flag among them): "whisper could not transcribe:
  // {description}".
  static std::expected<void, std::string> run(
      DecodingState& state, std::span<const float> samples, std::string_view prompt,
      bool timestamps, std::shared_ptr<std::atomic<std::int32_t>> progress = nullptr);

  // The texts of all segments of one decode, joined with nothing between.
  // Errors: those of run, and "whisper returned no text: {description}".
  static std::expected<std::string, std::string> transcribe_text(DecodingState& state,
                                                                 std::span<const float> samples,
                                                                 std::string_view prompt,
                                                                 bool timestamps);

  // The timed segments of one decode with timestamps, each text cleaned and
  // echo-filtered, empty ones left out, times clipped to the window's real
  // length (never inside the padding).
  static std::expected<std::vector<RecordedSegment>, std::string> transcribe_segments(
      DecodingState& state, std::span<const float> samples, std::string_view prompt,
      std::shared_ptr<std::atomic<std::int32_t>> progress);

  // The model file's name (its last path component, UTF-8).
  const std::string& name() const { return name_; }
  std::int32_t threads() const { return threads_; }

  SpeechEngine(std::string name, std::shared_ptr<Model> model, std::int32_t threads);
  ~SpeechEngine();

 private:
  std::string name_;
  std::shared_ptr<Model> model_;  // whisper.cpp's context
  std::int32_t threads_;
};

// Whether one decode can take a window of `samples`; the refusal reads
// "whisper could not transcribe: {description}".
std::expected<void, std::string> check_window(std::size_t samples);

// The window a decode is handed: `samples` itself when it holds a second or
// more, else a copy in `storage` extended with zeros to one second.
std::span<const float> padded_window(std::span<const float> samples, std::vector<float>& storage);

// Tokenizes the C string `text` into at most `capacity` tokens: answers how
// many it wrote, or a negative number when they would not fit.
using Tokenizer = std::function<int(const char* text, std::int32_t* tokens, int capacity)>;

// The prompt tokens a decode is handed: none for an empty prompt, for one
// holding a NUL (the tokenizer reads a C string, so it would be cut there
// unnoticed) and for one whose tokens do not fit in (bytes + 1); else the
// tokens.
std::vector<std::int32_t> prompt_tokens(std::string_view prompt, const Tokenizer& tokenize);

// The engine's own choices, set on whisper.cpp's defaults
// (whisper_context_default_params, and whisper_full_default_params with
// greedy sampling). The benchmarks decode directly with the very same.
//
// A load: on the processor, without flash attention or token timings.
void apply_load_params(whisper_context_params& params);
// One decode: one candidate on `threads` threads, nothing carried over from
// the window before, nothing printed, blank and non-speech tokens
// suppressed, `prompt` handed over (it must outlive the decode), and
// timestamps only when asked; without them, no temperature fallback either.
// With `counts`, whisper.cpp's callbacks add this decode's encodes and tries
// to it; they change nothing it decodes.
void apply_decoding_params(whisper_full_params& params, std::int32_t threads,
                           std::span<const std::int32_t> prompt, bool timestamps,
                           DecodeCounts* counts = nullptr);

// The thread count callers load with: the machine's parallelism capped at
// 4, and 4 when it cannot be read.
std::int32_t decoding_threads();

}  // namespace quarl::whisper::engine
