// What our own code costs on top of whisper.cpp and llama.cpp, on generated
// models of real size (random weights: the compute is real, the words are
// not), each figure beside the same work done by the libraries' own calls:
//
// - speech: 60 s of generated speech pushed into the streamer in 100 ms
//   pieces with a step after each, as the capture worker does, each window
//   it decodes also decoded by whisper.cpp alone, alternately first (the
//   same measure as quarl_speech_bench's, streamer_floor.h);
// - generation: a prompt of about 1,000 tokens and 128 output tokens through
//   the engine, through ai_generate in the harness, and as direct llama.cpp
//   calls;
// - prefix reuse: the first token of a run whose prefix the engine kept,
//   beside one whose prefix it had to decode.
//
// The models are written once into $XDG_CACHE_HOME/quarl-bench (default
// ~/.cache), keyed by their dimensions and format.
//
//   quarl_ml_bench [--audio SECONDS] [--context TOKENS] [--tokens TOKENS]
//
// The defaults (60 s of audio, a context of 900 tokens, 128 output tokens)
// are the figures to quote; the options shorten a run on a busy machine.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "framework/testing/harness.h"
#include "llama.h"
#include "llm/engine.h"
#include "llm/generate.h"
#include "llm/generate_context.h"
#include "llm/generate_sampler.h"
#include "llm/generation.h"
#include "llm/model.h"
#include "llm/prompt.h"
#include "llm/threads.h"
#include "process/paths.h"
#include "support/application.h"
#include "support/sized_llama.h"
#include "support/tiny_models.h"
#include "direct_whisper.h"
#include "speech/whisper/engine.h"
#include "streamer_floor.h"
#include "whisper.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace engine = quarl::whisper::engine;

// What one run measures.
struct Sizes {
  double audio_seconds = 60;
  std::size_t context_tokens = 900;
  std::uint32_t output_tokens = 128;
};
const float TEMPERATURE = quarl::llm::GenerateRequest{}.temperature;  // ai_generate's default

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "quarl_ml_bench: %s\n", why.c_str());
  std::exit(1);
}

// --- The generated models, kept between runs ---------------------------------

fs::path cache_folder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".cache";
  } else {
    die("neither XDG_CACHE_HOME nor HOME is set");
  }
  return base / "quarl-bench";
}

// The model at `path`, written by `write` first when it is not there yet;
// a written file is moved into place only once complete.
void ensure_model(const fs::path& path, const char* what,
                  const std::function<void(const fs::path&)>& write) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    std::printf("  %-15s %8.1f MB  cached  %s\n", what,
                static_cast<double>(fs::file_size(path)) / 1e6, path.c_str());
    return;
  }
  fs::create_directories(path.parent_path());
  const fs::path part = path.string() + ".part";
  const auto t = Clock::now();
  try {
    write(part);
  } catch (const std::exception& e) {
    fs::remove(part, error);
    die(e.what());
  }
  fs::rename(part, path);
  std::printf("  %-15s %8.1f MB  written in %.1f s  %s\n", what,
              static_cast<double>(fs::file_size(path)) / 1e6, seconds_since(t), path.c_str());
}

// --- Speech ------------------------------------------------------------------

void speech(const fs::path& model, double seconds) {
  namespace speech = quarl::bench::speech;
  const auto audio = speech::speech_like(seconds);
  const std::int32_t threads = engine::decoding_threads();
  auto loaded = engine::SpeechEngine::load(model, threads);
  if (!loaded) die(loaded.error());
  try {
    quarl::bench::DirectWhisper direct(model, threads);
    const auto schedule = speech::interleaved(*loaded, direct, audio);
    std::printf("\n");
    speech::print(schedule, audio, threads);
  } catch (const std::exception& e) {
    die(e.what());
  }
}

// --- Generation --------------------------------------------------------------

// Plain English-like words, so the generated pieces tokenize them about as
// a real vocabulary would.
const char* const WORDS[] = {"the",    "note",    "meeting", "project", "list",  "call",   "review",
                             "draft",  "plan",    "team",    "budget",  "week",  "client", "update",
                             "notes",  "follow",  "up",      "with",    "about", "before", "after",
                             "monday", "friday",  "send",    "summary", "check", "design", "launch",
                             "ideas",  "quarter", "report",  "ship",    "fix",   "and",    "for",
                             "from",   "into",    "should",  "could",   "would"};

std::string words(std::uint32_t seed, std::size_t count) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(WORDS) - 1);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += (i % 12 == 0) ? ". " : " ";
    out += WORDS[pick(gen)];
  }
  return out + ".";
}

struct ModelFree {
  void operator()(llama_model* m) const { llama_model_free(m); }
};

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool special) {
  std::vector<llama_token> tokens(text.size() + 8);
  const int n =
      llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                     static_cast<std::int32_t>(tokens.size()), false, special);
  if (n < 0) die("cannot tokenize");
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

// The same llama.cpp calls the engine makes, made directly, on one context
// kept between runs as the engine keeps its own.
class Direct {
 public:
  Direct(const fs::path& model, std::uint32_t threads) : threads_(threads) {
    model_.reset(llama_model_load_from_file(model.c_str(), llama_model_default_params()));
    if (!model_) die("llama.cpp cannot load " + model.string());
    vocab_ = llama_model_get_vocab(model_.get());
  }
  llama_model* model() const { return model_.get(); }

  // The chat template applied to the system text and the note, tokenized
  // as one text.
  std::vector<llama_token> prompt(const std::string& system, const std::string& note) const {
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", note.c_str()}};
    const char* tmpl = llama_model_chat_template(model_.get(), nullptr);
    std::string text(2 * (system.size() + note.size()) + 256, '\0');
    const int n = llama_chat_apply_template(tmpl, messages, 2, true, text.data(),
                                            static_cast<std::int32_t>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) > text.size()) die("cannot apply the template");
    text.resize(static_cast<std::size_t>(n));
    return tokenize(vocab_, text, true);
  }

  struct Run {
    double prefill_s = 0;      // memory cleared to the prompt decoded
    double generate_s = 0;     // sampler ready to the last token sampled
    double first_token_s = 0;  // tokenizing to the first token decoded
    std::uint32_t written = 0;
  };

  Run run(const std::string& system, const std::string& note, std::uint32_t max_tokens) {
    Run out;
    const auto start = Clock::now();
    const auto tokens = prompt(system, note);
    const std::uint32_t limit = quarl::llm::generate::token_limit(max_tokens);
    auto plan = quarl::llm::generate::plan_context(static_cast<std::uint32_t>(tokens.size()), limit,
                                                   0, llama_model_n_ctx_train(model_.get()));
    if (!plan) die(plan.error());
    // Kept and made as the engine keeps and makes its own.
    auto made = quarl::llm::generate::ensure_context(model_.get(), kept_, plan->size, threads_);
    if (!made) die(made.error().message());
    llama_context* ctx = *made;
    const auto prefill_start = Clock::now();
    llama_memory_clear(llama_get_memory(ctx), true);
    llama_batch batch = llama_batch_init(quarl::llm::generate::BATCH_TOKENS, 0, 1);
    const std::size_t chunk = quarl::llm::generate::BATCH_TOKENS;
    for (std::size_t at = 0; at < tokens.size(); at += chunk) {
      const std::size_t n = std::min(chunk, tokens.size() - at);
      batch.n_tokens = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const auto i = batch.n_tokens++;
        batch.token[i] = tokens[at + k];
        batch.pos[i] = static_cast<llama_pos>(at + k);
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = at + k + 1 == tokens.size();
      }
      if (llama_decode(ctx, batch) != 0) die("prefill failed");
    }
    out.prefill_s = seconds_since(prefill_start);

    const quarl::llm::generate::SamplerHandle chain =
        quarl::llm::generate::text_sampler(TEMPERATURE);

    const auto generation_start = Clock::now();
    llama_pos position = static_cast<llama_pos>(tokens.size());
    std::string text;
    char piece[256];
    while (out.written < std::min(limit, plan->token_limit)) {
      const llama_token token = llama_sampler_sample(chain.get(), ctx, -1);
      if (llama_vocab_is_eog(vocab_, token)) break;
      const int n = llama_token_to_piece(vocab_, token, piece, sizeof piece, 0, false);
      if (n > 0) text.append(piece, static_cast<std::size_t>(n));
      ++out.written;
      out.generate_s = seconds_since(generation_start);
      batch.n_tokens = 1;
      batch.token[0] = token;
      batch.pos[0] = position++;
      batch.n_seq_id[0] = 1;
      batch.seq_id[0][0] = 0;
      batch.logits[0] = 1;
      if (llama_decode(ctx, batch) != 0) die("decoding failed");
      if (out.written == 1) out.first_token_s = seconds_since(start);
    }
    llama_batch_free(batch);
    return out;
  }

 private:
  std::uint32_t threads_;
  std::unique_ptr<llama_model, ModelFree> model_;
  const llama_vocab* vocab_ = nullptr;
  std::optional<quarl::llm::generate::KeptContext> kept_;
};

quarl::llm::GenerateRequest request(const std::string& id, const std::string& system,
                                    const std::string& context, const std::string& note,
                                    std::uint32_t max_tokens) {
  quarl::llm::GenerateRequest r;
  r.id = id;
  r.model = "qwen3.5-2b";
  r.system = system;
  r.context = context;
  r.prompt = note;
  r.max_tokens = max_tokens;
  r.temperature = TEMPERATURE;
  return r;
}

quarl::llm::Output through_engine(quarl::llm::engine::Engine& e, const fs::path& model,
                                  const quarl::llm::GenerateRequest& r) {
  // The sink collects, as a caller's would; the reports are not read here.
  std::vector<quarl::llm::GenerationProgress> reports;
  auto reply =
      e.submit_generate(model, r, quarl::CancelFlag{},
                        [&](const quarl::llm::GenerationProgress& p) { reports.push_back(p); });
  auto outcome = reply.wait();
  if (!outcome) die("the engine went away");
  if (!*outcome) die("the engine's run failed: " + outcome->error().message());
  return std::move(**outcome);
}

double number_in(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + R"re(":([-+0-9.eE]+))re"))) {
    die("no " + key + " in " + json.substr(0, 200));
  }
  return std::stod(m[1].str());
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// ai_generate as the page calls it, on the assembled application whose
// catalogue names the generated file; answers the JSON Output.
std::string through_ai_generate(const fs::path& model, const quarl::llm::GenerateRequest& r) {
  quarl::framework::testing::Harness::Options options;
  options.answer_timeout = std::chrono::minutes(15);
  quarl::framework::testing::Harness h(quarl::testing::assembled(), std::move(options));
  if (auto failed = h.startup_failure()) die(*failed);
  const fs::path models = *quarl::paths::models_dir(h.app().path());
  fs::create_directories(models);
  auto catalogue = quarl::llm::model::compiled_in(quarl::llm::model::MODEL_HUB);
  auto& entry = catalogue.models[0];
  // Presence is told from the name and size alone; the digest is not read.
  entry.bytes = fs::file_size(model);
  std::error_code error;
  fs::create_hard_link(model, models / entry.file, error);
  if (error) fs::copy_file(model, models / entry.file);
  *h.app().state<quarl::llm::model::Catalogue>() = std::move(catalogue);
  const std::string args = R"({"request":{"id":)" + quoted(r.id) + R"(,"model":)" +
                           quoted(r.model) + R"(,"system":)" + quoted(r.system) + R"(,"context":)" +
                           quoted(*r.context) + R"(,"prompt":)" + quoted(r.prompt) +
                           R"(,"maxTokens":)" + std::to_string(r.max_tokens) +
                           R"(,"temperature":0.3}})";
  auto answer = h.invoke("ai_generate", args);
  if (!answer) die("ai_generate failed: " + answer.error());
  return *answer;
}

void line(const char* what, double value, const char* unit, double floor, const char* beside) {
  std::printf("  %-28s %9.1f %-9s %.2fx %s\n", what, value, unit, value / floor, beside);
}

void generation(const fs::path& model, const Sizes& sizes) {
  const std::uint32_t OUTPUT_TOKENS = sizes.output_tokens;
  const std::uint32_t threads = quarl::llm::engine::thread_count();
  Direct direct(model, threads);

  // A context of about 900 tokens, a note of about 100.
  const std::string system =
      "You tidy a note: fix the spelling, keep the meaning, answer with the note alone.";
  auto sized = [&](std::uint32_t seed, std::size_t tokens) {
    std::size_t count = tokens / 2;
    for (;;) {
      std::string text = words(seed, count);
      const auto n = tokenize(llama_model_get_vocab(direct.model()), text, false).size();
      if (n >= tokens) return text;
      count += std::max<std::size_t>(1, (tokens - n) / 2);
    }
  };
  const std::string context_a = sized(1, sizes.context_tokens),
                    context_b = sized(2, sizes.context_tokens);
  const std::string note_1 = sized(3, 100), note_2 = sized(4, 100), note_3 = sized(5, 100);
  const std::string system_a = quarl::llm::prompt::system_with_context(system, context_a);
  const std::string system_b = quarl::llm::prompt::system_with_context(system, context_b);

  // The prefix the engine decodes once and keeps.
  quarl::llm::engine::Job probe;
  probe.system = system;
  probe.context = context_b;
  probe.prompt = note_2;
  auto parts = quarl::llm::generate::prompt_tokens(direct.model(), probe, quarl::clock::system());
  if (!parts) die(parts.error().message());
  const std::size_t prefix_tokens = parts->prefix.size();

  // (c) The direct calls.
  const auto d = direct.run(system_a, note_1, OUTPUT_TOKENS);
  const auto prompt_tokens = direct.prompt(system_a, note_1).size();
  const double direct_prefill = static_cast<double>(prompt_tokens) / d.prefill_s;
  const double direct_output = d.written / d.generate_s;

  // (a) The engine, on a thread of its own as the application starts it.
  auto started = quarl::llm::engine::start(
      {.machine = {.files = &quarl::files::system(), .clock = &quarl::clock::system()}});
  if (!started) die(started.error());
  auto& e = **started;
  const auto a = through_engine(e, model, request("a", system, context_a, note_1, OUTPUT_TOKENS));
  const double a_prefill = a.prompt_tokens / (static_cast<double>(a.prefill_ms) / 1000.0);

  std::printf(
      "\ngeneration: %u prompt tokens by the engine (%zu direct), %u output tokens, "
      "%u threads, temperature %.1f\n",
      a.prompt_tokens, prompt_tokens, OUTPUT_TOKENS, threads, TEMPERATURE);
  std::printf("  direct prefill               %9.1f tokens/s\n", direct_prefill);
  std::printf("  direct output                %9.1f tokens/s (%u written)\n", direct_output,
              d.written);
  line("engine prefill", a_prefill, "tokens/s", direct_prefill, "direct");
  line("engine output", a.tokens_per_second, "tokens/s", direct_output, "direct");
  if (a.output_tokens != OUTPUT_TOKENS) {
    std::printf("  (the engine's run wrote %u tokens)\n", a.output_tokens);
  }
  std::fflush(stdout);

  // Prefix reuse: the first token, the model loaded. Cold: a prefix the
  // engine's snapshot does not hold; warm: the same prefix again.
  const auto cold = through_engine(e, model, request("cold", system, context_b, note_2, 0));
  const auto warm = through_engine(e, model, request("warm", system, context_b, note_3, 0));
  const auto direct_cold = direct.run(system_b, note_2, 0);
  std::printf("\nfirst token (maxTokens 0), model loaded; the prefix is %zu tokens\n",
              prefix_tokens);
  std::printf("  direct cold                  %9.0f ms\n", direct_cold.first_token_s * 1000);
  line("engine cold", static_cast<double>(cold.ms), "ms", direct_cold.first_token_s * 1000,
       "direct");
  std::printf(
      "  engine warm                  %9.0f ms        cachedTokens %u   %.2fx cold\n",
      static_cast<double>(warm.ms), warm.cached_tokens,
      static_cast<double>(warm.ms) / static_cast<double>(std::max<std::uint64_t>(cold.ms, 1)));
  if (warm.cached_tokens != prefix_tokens || cold.cached_tokens != 0) {
    std::printf("  (cachedTokens: cold %u, warm %u, the prefix %zu)\n", cold.cached_tokens,
                warm.cached_tokens, prefix_tokens);
  }
  std::fflush(stdout);
  e.send(quarl::llm::engine::Stop{});
  if (auto thread = e.take_thread(); thread && thread->joinable()) thread->join();

  // (b) ai_generate through the command seam.
  const std::string b =
      through_ai_generate(model, request("b", system, context_a, note_1, OUTPUT_TOKENS));
  const double b_prefill = number_in(b, "promptTokens") / (number_in(b, "prefillMs") / 1000.0);
  std::printf("\nai_generate: %.0f prompt tokens, %.0f output tokens\n",
              number_in(b, "promptTokens"), number_in(b, "outputTokens"));
  line("ai_generate prefill", b_prefill, "tokens/s", direct_prefill, "direct");
  line("ai_generate output", number_in(b, "tokensPerSecond"), "tokens/s", direct_output, "direct");
}

void discard_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  llama_log_set(discard_log, nullptr);
  whisper_log_set(discard_log, nullptr);
  llama_backend_init();
  Sizes sizes;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc)
      die("usage: quarl_ml_bench [--audio SECONDS] [--context TOKENS] [--tokens N]");
    const double value = std::strtod(argv[i + 1], nullptr);
    if (option == "--audio" && value >= 1 && value <= 3600) {
      sizes.audio_seconds = value;
    } else if (option == "--context" && value >= 0 && value <= 6000) {
      sizes.context_tokens = static_cast<std::size_t>(value);
    } else if (option == "--tokens" && value >= 1 && value <= 4096) {
      sizes.output_tokens = static_cast<std::uint32_t>(value);
    } else {
      die("usage: quarl_ml_bench [--audio 1..3600] [--context 0..6000] [--tokens 1..4096]");
    }
  }
  const fs::path cache = cache_folder();
  std::printf("quarl_ml_bench: models in %s\n", cache.c_str());

  const auto& w = quarl::testing::BASE_EN_DIMENSIONS;
  const fs::path speech_model =
      cache / ("whisper-" + std::to_string(w.width) + "w" + std::to_string(w.heads) + "h" +
               std::to_string(w.encoder_layers) + "x" + std::to_string(w.decoder_layers) + "l" +
               std::to_string(w.text_context) + "t-q5_1.bin");
  ensure_model(speech_model, "speech model", [&](const fs::path& p) {
    quarl::testing::write_whisper(p, w, quarl::testing::WhisperWeights::Q5_1);
  });
  const auto& l = quarl::testing::BENCH_LLAMA_DIMENSIONS;
  const fs::path language_model =
      cache /
      ("llama-" + std::to_string(l.width) + "w" + std::to_string(l.blocks) + "b" +
       std::to_string(l.heads) + "h" + std::to_string(l.kv_heads) + "kv" +
       std::to_string(l.feed_forward) + "ff" + std::to_string(l.vocabulary) + "v-q4_k.gguf");
  ensure_model(language_model, "language model",
               [&](const fs::path& p) { quarl::testing::write_sized_llama(p, l); });
  std::fflush(stdout);

  speech(speech_model, sizes.audio_seconds);
  std::fflush(stdout);
  generation(language_model, sizes);
  return 0;
}
