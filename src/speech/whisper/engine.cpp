#include "speech/whisper/engine.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "base/unicode.h"
#include "whisper.h"
#include "speech/whisper/text.h"

namespace quarl::whisper::engine {

namespace {

// Both libraries write to the console unless told otherwise, and the hooks
// are process-wide, so they are set once and never restored.
void silence_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto discard = [](ggml_log_level, const char*, void*) {};
    whisper_log_set(discard, nullptr);
    ggml_log_set(discard, nullptr);
  });
}

// What a result of whisper_full_with_state means in this whisper.cpp.
std::string describe_result(int code) {
  switch (code) {
    case -2: return "the spectrogram could not be computed";
    case -6: return "encoding failed";
    case -7:
    case -8:
    case -9: return "decoding failed";
    default: return "whisper.cpp failed with code " + std::to_string(code);
  }
}

std::string transcribe_error(std::string_view description) {
  return "whisper could not transcribe: " + std::string(description);
}

// Milliseconds of whisper.cpp's hundredths of a second, negative ones as 0.
std::uint64_t centiseconds_to_ms(std::int64_t t) {
  if (t <= 0) return 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  auto cs = static_cast<std::uint64_t>(t);
  return cs > max / 10 ? max : cs * 10;
}

}  // namespace

struct SpeechEngine::Model {
  explicit Model(whisper_context* c) : context(c) {}
  ~Model() { whisper_free(context); }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  whisper_context* context;
};

struct DecodingState::Impl {
  Impl(std::shared_ptr<SpeechEngine::Model> m, whisper_state* s) : model(std::move(m)), state(s) {}
  ~Impl() { whisper_free_state(state); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Held here too, so the context outlives its state whatever the order in
  // which the holders let go.
  std::shared_ptr<SpeechEngine::Model> model;
  whisper_state* state;
};

DecodingState::DecodingState(std::shared_ptr<SpeechEngine> engine, std::unique_ptr<Impl> impl,
                             CancelFlag abort)
    : engine(std::move(engine)), state(std::move(impl)), abort(std::move(abort)) {}
DecodingState::DecodingState(DecodingState&&) noexcept = default;
DecodingState& DecodingState::operator=(DecodingState&&) noexcept = default;
DecodingState::~DecodingState() = default;

SpeechEngine::SpeechEngine(std::string name, std::shared_ptr<Model> model, std::int32_t threads)
    : name_(std::move(name)), model_(std::move(model)), threads_(std::max(threads, 1)) {}
SpeechEngine::~SpeechEngine() = default;

std::expected<std::shared_ptr<SpeechEngine>, std::string> SpeechEngine::load(
    const std::filesystem::path& model, std::int32_t threads) {
  silence_logs();
  auto params = whisper_context_default_params();
  apply_load_params(params);
  whisper_context* context = whisper_init_from_file_with_params_no_state(model.c_str(), params);
  if (context == nullptr) {
    // whisper.cpp answers no reason beyond the null context.
    return std::unexpected("cannot load the model at " + model.string() +
                           ": whisper.cpp could not read it as a speech model");
  }
  auto shared = std::make_shared<Model>(context);
  return std::make_shared<SpeechEngine>(unicode::lossy_utf8(model.filename().string()),
                                        std::move(shared), threads);
}

std::expected<DecodingState, std::string> SpeechEngine::new_state(
    const std::shared_ptr<SpeechEngine>& engine, CancelFlag abort) {
  whisper_state* state = whisper_init_state(engine->model_->context);
  if (state == nullptr) {
    return std::unexpected(std::string(
        "cannot create whisper state: whisper.cpp could not allocate the decoding buffers"));
  }
  return DecodingState(engine, std::make_unique<DecodingState::Impl>(engine->model_, state),
                       std::move(abort));
}

std::expected<void, std::string> check_window(std::size_t samples) {
  // whisper.cpp counts samples in a C int: a longer window would reach it
  // wrapped, so it is refused here.
  if (samples <= MAX_WINDOW_SAMPLES) return {};
  return std::unexpected(
      transcribe_error("the window holds " + std::to_string(samples) + " samples, more than the " +
                       std::to_string(MAX_WINDOW_SAMPLES) + " one decode can take"));
}

std::span<const float> padded_window(std::span<const float> samples, std::vector<float>& storage) {
  // whisper.cpp skips anything under 100 ms and decodes short windows
  // poorly, so they get zeros after them; longer ones go over as they are.
  if (samples.size() >= MIN_WINDOW_SAMPLES) return samples;
  storage.assign(samples.begin(), samples.end());
  storage.resize(MIN_WINDOW_SAMPLES, 0.0f);
  return storage;
}

std::vector<std::int32_t> prompt_tokens(std::string_view prompt, const Tokenizer& tokenize) {
  if (prompt.empty() || prompt.find('\0') != std::string_view::npos) return {};
  // Each token covers at least one byte, so bytes + 1 always has room; a
  // prompt too long to count in an int is left out like an untokenizable one.
  if (prompt.size() >= static_cast<std::size_t>(INT_MAX)) return {};
  std::vector<std::int32_t> tokens(prompt.size() + 1);
  const std::string text(prompt);
  int n = tokenize(text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
  if (n < 0 || static_cast<std::size_t>(n) > tokens.size()) return {};
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

void apply_load_params(whisper_context_params& params) {
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
}

void apply_decoding_params(whisper_full_params& params, std::int32_t threads,
                           std::span<const std::int32_t> prompt, bool timestamps,
                           DecodeCounts* counts) {
  params.greedy.best_of = 1;
  params.n_threads = threads;
  params.translate = false;
  params.no_context = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.prompt_tokens = prompt.empty() ? nullptr : prompt.data();
  params.prompt_n_tokens = static_cast<int>(prompt.size());
  params.no_timestamps = !timestamps;
  // Partials are decoded without timestamps and must not pay for the
  // temperature fallback; commits keep the library's default.
  if (!timestamps) params.temperature_inc = 0.0f;
  if (counts != nullptr) {
    // whisper.cpp calls the first before each encode, and the second before
    // each token it samples: with no token yet, a try (at temperature 0, or
    // a fallback) begins.
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* c) {
      ++static_cast<DecodeCounts*>(c)->encodes;
      return true;
    };
    params.encoder_begin_callback_user_data = counts;
    params.logits_filter_callback = [](whisper_context*, whisper_state*, const whisper_token_data*,
                                       int tokens, float*, void* c) {
      if (tokens == 0) ++static_cast<DecodeCounts*>(c)->tries;
    };
    params.logits_filter_callback_user_data = counts;
  }
}

std::expected<void, std::string> SpeechEngine::run(
    DecodingState& state, std::span<const float> samples, std::string_view prompt, bool timestamps,
    std::shared_ptr<std::atomic<std::int32_t>> progress) {
  if (auto fits = check_window(samples.size()); !fits) return fits;
  const SpeechEngine& engine = *state.engine;
  whisper_context* context = engine.model_->context;

  std::vector<float> padded;
  std::span<const float> window = padded_window(samples, padded);

  auto tokens = prompt_tokens(prompt, [context](const char* text, std::int32_t* out, int capacity) {
    return whisper_tokenize(context, text, out, capacity);
  });

  auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  apply_decoding_params(params, engine.threads_, tokens, timestamps, state.counts.get());
  struct Poll {
    const CancelFlag* flag;
    DecodeCounts* counts;
    std::uint64_t tries_before;
  } poll{&state.abort, state.counts.get(), state.counts ? state.counts->tries : 0};
  params.abort_callback = [](void* p) {
    auto* poll = static_cast<Poll*>(p);
    if (poll->counts != nullptr && poll->counts->tries == poll->tries_before) {
      ++poll->counts->encoder_polls;
    }
    return poll->flag->raised();
  };
  params.abort_callback_user_data = &poll;
  if (progress) {
    params.progress_callback = [](whisper_context*, whisper_state*, int percent, void* cell) {
      static_cast<std::atomic<std::int32_t>*>(cell)->store(percent, std::memory_order_relaxed);
    };
    params.progress_callback_user_data = progress.get();
  }

  int result = whisper_full_with_state(context, state.state->state, params, window.data(),
                                       static_cast<int>(window.size()));
  if (result != 0) return std::unexpected(transcribe_error(describe_result(result)));
  return {};
}

namespace {

std::expected<std::string, std::string> segment_text(whisper_state* state, int i) {
  const char* text = whisper_full_get_segment_text_from_state(state, i);
  if (text == nullptr) {
    return std::unexpected("whisper returned no text: segment " + std::to_string(i) +
                           " has no text");
  }
  return unicode::lossy_utf8(text);
}

}  // namespace

std::expected<std::string, std::string> SpeechEngine::transcribe_text(
    DecodingState& state, std::span<const float> samples, std::string_view prompt,
    bool timestamps) {
  if (auto ran = run(state, samples, prompt, timestamps); !ran) {
    return std::unexpected(ran.error());
  }
  whisper_state* s = state.state->state;
  std::string text;
  for (int i = 0, n = whisper_full_n_segments_from_state(s); i < n; ++i) {
    auto piece = segment_text(s, i);
    if (!piece) return std::unexpected(piece.error());
    text += *piece;
  }
  return text;
}

std::expected<std::vector<RecordedSegment>, std::string> SpeechEngine::transcribe_segments(
    DecodingState& state, std::span<const float> samples, std::string_view prompt,
    std::shared_ptr<std::atomic<std::int32_t>> progress) {
  if (auto ran = run(state, samples, prompt, true, std::move(progress)); !ran) {
    return std::unexpected(ran.error());
  }
  // The real length, before padding: no time may fall in the zeros.
  const std::uint64_t length_ms = static_cast<std::uint64_t>(samples.size()) * 1000 / 16000;
  whisper_state* s = state.state->state;
  std::vector<RecordedSegment> segments;
  for (int i = 0, n = whisper_full_n_segments_from_state(s); i < n; ++i) {
    auto raw = segment_text(s, i);
    if (!raw) return std::unexpected(raw.error());
    std::string text = text::drop_echo(text::clean(*raw));
    if (text.empty()) continue;
    std::uint64_t start =
        std::min(centiseconds_to_ms(whisper_full_get_segment_t0_from_state(s, i)), length_ms);
    std::uint64_t end =
        std::min(std::max(centiseconds_to_ms(whisper_full_get_segment_t1_from_state(s, i)), start),
                 length_ms);
    segments.push_back(RecordedSegment{std::move(text), start, end});
  }
  return segments;
}

std::int32_t decoding_threads() {
  // The processors this process may run on, as a container or taskset
  // limits them; the count of the machine only when that cannot be read.
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return n <= 0 ? 4 : std::min(n, 4);
}

}  // namespace quarl::whisper::engine
