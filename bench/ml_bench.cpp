// What our own code costs on top of whisper.cpp and llama.cpp, on generated
// models of real size (random weights: the compute is real, the words are
// not), each figure beside the same work done by the libraries' own calls:
//
// - speech: 60 s of generated speech pushed into the streamer in 100 ms
//   pieces with a step after each, as the capture worker does, each window
//   it decodes also decoded by whisper.cpp alone, alternately first (the
//   same measure as quarl_speech_bench's, streamer_floor.h);
// - generation: what a person waits for, as wall times: the engine from
//   submit to reply and ai_generate through the command seam from invoke to
//   answer, each beside direct llama.cpp calls from the prompt's text to
//   the last token, a prompt of about 1,000 tokens and 128 output tokens;
// - the first token: a run whose prefix the engine had to decode beside
//   direct calls, and one whose prefix it kept beside one it had to decode.
//
// Each figure and its floor take turns over several rounds (in_turn.h), so
// a change of the machine's load falls on both; every run has a prompt of
// its own, so no run finds its prefix kept by an earlier one unless it is
// meant to.
//
// The models are written once into $XDG_CACHE_HOME/quarl-bench (default
// ~/.cache), keyed by their dimensions and format.
//
//   quarl_ml_bench [--audio SECONDS] [--context TOKENS] [--tokens TOKENS] [--rounds N]
//
// The defaults (60 s of audio, a context of 900 tokens, 128 output tokens,
// 5 rounds) are the figures to quote; the options shorten a run on a busy
// machine. The models, the rounds and the floors in detail: ml_bench.md.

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
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "framework/testing/harness.h"
#include "in_turn.h"
#include "json/json.h"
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
  int rounds = 5;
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

  // A run is timed whole by its caller, from the text to the last token
  // decoded; these are its parts.
  struct Run {
    std::size_t prompt_tokens = 0;
    double prefill_s = 0;   // memory cleared to the prompt decoded
    double generate_s = 0;  // sampler ready to the last token sampled
    std::uint32_t written = 0;
  };

  Run run(const std::string& system, const std::string& note, std::uint32_t max_tokens) {
    Run out;
    const auto tokens = prompt(system, note);
    out.prompt_tokens = tokens.size();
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

// ai_generate as the page calls it, on one assembled application kept for
// every call, whose catalogue names the generated file.
class AiGenerate {
 public:
  explicit AiGenerate(const fs::path& model) {
    quarl::framework::testing::Harness::Options options;
    options.answer_timeout = std::chrono::minutes(15);
    h_ = std::make_unique<quarl::framework::testing::Harness>(quarl::testing::assembled(),
                                                              std::move(options));
    if (auto failed = h_->startup_failure()) die(*failed);
    const fs::path models = *quarl::paths::models_dir(h_->app().path());
    fs::create_directories(models);
    auto catalogue = quarl::llm::model::compiled_in(quarl::llm::model::MODEL_HUB);
    auto& entry = catalogue.models[0];
    // Presence is told from the name and size alone; the digest is not read.
    entry.bytes = fs::file_size(model);
    std::error_code error;
    fs::create_hard_link(model, models / entry.file, error);
    if (error) fs::copy_file(model, models / entry.file, fs::copy_options::skip_existing);
    *h_->app().state<quarl::llm::model::Catalogue>() = std::move(catalogue);
  }

  // The call's arguments, written before the clock starts.
  static std::string args(const quarl::llm::GenerateRequest& r) {
    namespace json = quarl::json;
    // Written by hand: the request is only ever read.
    return R"({"request":{"id":)" + json::to_compact(r.id) + R"(,"model":)" +
           json::to_compact(r.model) + R"(,"system":)" + json::to_compact(r.system) +
           R"(,"context":)" + json::to_compact(*r.context) + R"(,"prompt":)" +
           json::to_compact(r.prompt) + R"(,"maxTokens":)" + std::to_string(r.max_tokens) +
           R"(,"temperature":)" + json::to_compact(r.temperature) + "}}";
  }

  // Invoke to answer; the answer is kept for `last()`.
  double timed(const std::string& arguments) {
    std::optional<quarl::framework::Answer> answer;
    const double ms = quarl::bench::time_ms([&] { answer = h_->invoke("ai_generate", arguments); });
    if (!*answer) die("ai_generate failed: " + answer->error());
    auto read = quarl::json::parse_argument(**answer);
    if (!read) die("cannot read ai_generate's answer: " + read.error());
    auto number = [&](std::string_view key) {
      const quarl::json::Value* v = read->find(key);
      if (!v || v->kind() != quarl::json::Value::Kind::number) {
        die("no " + std::string(key) + " in ai_generate's answer");
      }
      return v->as_number().as_double();
    };
    last_ = {};
    last_.prompt_tokens = static_cast<std::uint32_t>(number("promptTokens"));
    last_.output_tokens = static_cast<std::uint32_t>(number("outputTokens"));
    last_.cached_tokens = static_cast<std::uint32_t>(number("cachedTokens"));
    last_.prefill_ms = static_cast<std::uint64_t>(number("prefillMs"));
    last_.tokens_per_second = static_cast<float>(number("tokensPerSecond"));
    return ms;
  }
  const quarl::llm::Output& last() const { return last_; }

 private:
  std::unique_ptr<quarl::framework::testing::Harness> h_;
  quarl::llm::Output last_;
};

// One round's prompt: a system text of its own (so no run finds its prefix
// kept by an earlier one), a context and a note.
struct Prompt {
  std::string system, context, note;
  std::string direct_system() const {
    return quarl::llm::prompt::system_with_context(system, context);
  }
};

const char* const SYSTEM =
    "You tidy a note: fix the spelling, keep the meaning, answer with the note alone.";

// "12 12 12" or "all 12"
std::string counts(const std::vector<std::uint32_t>& written) {
  bool same = !written.empty();
  for (auto n : written) same = same && n == written.front();
  if (same) return "all " + std::to_string(written.front());
  std::string out;
  for (auto n : written) out += (out.empty() ? "" : " ") + std::to_string(n);
  return out;
}

void ratio_line(const char* what, const quarl::bench::InTurn& t, const char* beside,
                const char* aim) {
  std::printf("  %-36s %8.0f ms  %.2fx %s, %s; aim at most %s\n", what, t.figure_median(),
              t.ratio(), beside, t.spread().c_str(), aim);
}

void floor_line(const char* what, const quarl::bench::InTurn& t) {
  std::printf("  %-36s %8.0f ms\n", what, t.floor_median());
}

void generation(const fs::path& model, const Sizes& sizes) {
  using quarl::bench::in_turn;
  using quarl::bench::median_of;
  using quarl::bench::time_ms;
  const std::uint32_t OUTPUT_TOKENS = sizes.output_tokens;
  const std::uint32_t threads = quarl::llm::engine::thread_count();
  const int rounds = sizes.rounds;
  const char* const round_word = rounds == 1 ? "round" : "rounds";
  Direct direct(model, threads);
  const llama_vocab* vocab = llama_model_get_vocab(direct.model());

  // Words that tokenize to at least `tokens` tokens.
  auto sized = [&](std::uint32_t seed, std::size_t tokens) {
    std::size_t count = tokens / 2;
    for (;;) {
      std::string text = words(seed, count);
      const auto n = tokenize(vocab, text, false).size();
      if (n >= tokens) return text;
      count += std::max<std::size_t>(1, (tokens - n) / 2);
    }
  };
  // Each run its own prompt: a context of about --context tokens, a note of
  // about 100.
  std::uint32_t next_seed = 1;
  auto fresh = [&] {
    const std::uint32_t seed = next_seed++;
    return Prompt{std::string(SYSTEM) + " Draft " + std::to_string(seed) + ".",
                  sized(1000 + seed, sizes.context_tokens), sized(5000 + seed, 100)};
  };
  auto prompts = [&](int n) {
    std::vector<Prompt> out;
    for (int i = 0; i < n; ++i) out.push_back(fresh());
    return out;
  };
  auto prefix_of = [&](const Prompt& p) {
    quarl::llm::engine::Job probe;
    probe.system = p.system;
    probe.context = p.context;
    probe.prompt = p.note;
    auto parts = quarl::llm::generate::prompt_tokens(direct.model(), probe, quarl::clock::system());
    if (!parts) die(parts.error().message());
    return parts->prefix.size();
  };

  // The direct side of a round: its wall time, its run kept as detail.
  std::vector<Direct::Run> direct_runs;
  auto direct_ms = [&](const Prompt& p, std::uint32_t max_tokens) {
    const std::string system = p.direct_system();
    Direct::Run run;
    const double ms = time_ms([&] { run = direct.run(system, p.note, max_tokens); });
    direct_runs.push_back(run);
    return ms;
  };
  // The rates of the runs' own timers, medians: prefill and output tokens/s.
  auto direct_rates = [&] {
    std::vector<double> prefill, output;
    for (const auto& r : direct_runs) {
      prefill.push_back(r.prompt_tokens / r.prefill_s);
      output.push_back(r.generate_s > 0 ? r.written / r.generate_s : 0);
    }
    return std::pair{median_of(prefill), median_of(output)};
  };
  auto output_rates = [](const std::vector<quarl::llm::Output>& outs) {
    std::vector<double> prefill, output;
    for (const auto& o : outs) {
      prefill.push_back(o.prompt_tokens /
                        (static_cast<double>(std::max<std::uint64_t>(o.prefill_ms, 1)) / 1000.0));
      output.push_back(o.tokens_per_second);
    }
    return std::pair{median_of(prefill), median_of(output)};
  };
  auto written_of = [](const auto& runs, auto member) {
    std::vector<std::uint32_t> out;
    for (const auto& r : runs) out.push_back(r.*member);
    return out;
  };
  // The cachedTokens of runs that should have found nothing kept.
  auto cold_check = [](const char* who, const std::vector<quarl::llm::Output>& outs) {
    std::vector<std::uint32_t> cached;
    bool any = false;
    for (const auto& o : outs) {
      cached.push_back(o.cached_tokens);
      any = any || o.cached_tokens != 0;
    }
    if (any) {
      std::printf("    %s cachedTokens NOT 0: %s (those rounds did not decode their prefix)\n", who,
                  counts(cached).c_str());
    } else {
      std::printf("    %s cachedTokens 0 in every round\n", who);
    }
  };
  auto detail = [](const char* who, std::pair<double, double> rates,
                   std::pair<double, double> floor) {
    std::printf("    %-34s prefill %7.1f tokens/s (%.2fx), output %6.1f tokens/s (%.2fx)\n", who,
                rates.first, rates.first / floor.first, rates.second,
                floor.second > 0 ? rates.second / floor.second : 0);
  };

  // What a generation's rounds wrote, kept and rated, beside direct's.
  auto checks = [&](const char* who, const char* timers,
                    const std::vector<quarl::llm::Output>& outs) {
    std::printf("    tokens written: %s %s, direct %s\n", who,
                counts(written_of(outs, &quarl::llm::Output::output_tokens)).c_str(),
                counts(written_of(direct_runs, &Direct::Run::written)).c_str());
    cold_check(who, outs);
    const auto floor = direct_rates();
    detail("direct, its own timers", floor, floor);
    detail(timers, output_rates(outs), floor);
  };

  // Loaded and its context made before the clock starts: one untimed run
  // on each side. When a first-token run plans the context a full run
  // does, it is the cheaper warm-up, and it serves the first-token rounds
  // too.
  const Prompt first = fresh();
  const std::size_t prompt_tokens = direct.prompt(first.direct_system(), first.note).size();
  auto context_size = [&](std::uint32_t max_tokens) {
    auto plan = quarl::llm::generate::plan_context(static_cast<std::uint32_t>(prompt_tokens),
                                                   quarl::llm::generate::token_limit(max_tokens), 0,
                                                   llama_model_n_ctx_train(direct.model()));
    return plan ? plan->size : 0;
  };
  const bool one_context = context_size(0) == context_size(OUTPUT_TOKENS);
  const std::uint32_t warm_up_tokens = one_context ? 0 : OUTPUT_TOKENS;
  (void)direct.run(first.direct_system(), first.note, warm_up_tokens);

  // The engine, on a thread of its own as the application starts it.
  auto started = quarl::llm::engine::start(
      quarl::llm::engine::system_settings(quarl::files::system(), quarl::clock::system()));
  if (!started) die(started.error());
  auto& e = **started;
  const auto loaded = through_engine(
      e, model, request("load", first.system, first.context, first.note, warm_up_tokens));

  std::printf(
      "\ngeneration: %u prompt tokens by the engine (%zu direct), %u output tokens at most, "
      "%u threads, temperature %.1f;\n  %d %s in turn, each run a prompt of its own; wall "
      "times, medians\n",
      loaded.prompt_tokens, prompt_tokens, OUTPUT_TOKENS, threads, TEMPERATURE, rounds, round_word);
  std::fflush(stdout);

  // The engine, submit to reply, beside direct from text to the last token.
  {
    const auto ps = prompts(rounds);
    std::vector<quarl::llm::Output> outs;
    int fi = 0, di = 0;
    direct_runs.clear();
    const auto t = in_turn(
        rounds,
        [&] {
          const auto r = request("e" + std::to_string(fi), ps[fi].system, ps[fi].context,
                                 ps[fi].note, OUTPUT_TOKENS);
          ++fi;
          quarl::llm::Output out;
          const double ms = time_ms([&] { out = through_engine(e, model, r); });
          outs.push_back(std::move(out));
          return ms;
        },
        [&] { return direct_ms(ps[di++], OUTPUT_TOKENS); });
    floor_line("direct, text to the last token", t);
    ratio_line("engine, submit to reply", t, "direct", "1.05");
    checks("engine", "engine, its own timers", outs);
    std::fflush(stdout);
  }

  // The first token (maxTokens 0), the model loaded. Cold: a prefix the
  // engine keeps no snapshot of, beside direct's first token.
  if (!one_context) {
    const Prompt again = fresh();
    (void)direct.run(again.direct_system(), again.note, 0);
    (void)through_engine(e, model, request("load0", again.system, again.context, again.note, 0));
  }
  const auto ps = prompts(rounds);
  std::vector<quarl::llm::Output> colds;
  std::size_t prefix_tokens = 0;
  {
    int fi = 0, di = 0;
    direct_runs.clear();
    const auto t = in_turn(
        rounds,
        [&] {
          const auto r =
              request("c" + std::to_string(fi), ps[fi].system, ps[fi].context, ps[fi].note, 0);
          ++fi;
          quarl::llm::Output out;
          const double ms = time_ms([&] { out = through_engine(e, model, r); });
          colds.push_back(std::move(out));
          return ms;
        },
        [&] { return direct_ms(ps[di++], 0); });
    prefix_tokens = prefix_of(ps[0]);
    std::printf(
        "\nfirst token (maxTokens 0), model loaded; a prefix of about %zu tokens, %d %s "
        "in turn\n",
        prefix_tokens, rounds, round_word);
    floor_line("direct cold, text to the first token", t);
    ratio_line("engine cold, submit to reply", t, "direct", "1.05");
    cold_check("cold", colds);
  }
  // Warm: the prefix of the engine's last cold run again, with another
  // note; beside a cold run of a prefix of its own, which the next warm run
  // then finds kept.
  {
    Prompt kept = ps[static_cast<std::size_t>(rounds - 1)];
    std::vector<quarl::llm::Output> warms, cold_outs;
    std::vector<std::size_t> prefixes;
    std::uint32_t note_seed = 9000;
    const auto cs = prompts(rounds);
    int wi = 0, ci = 0;
    const auto t = in_turn(
        rounds,
        [&] {
          prefixes.push_back(prefix_of(kept));
          const auto r = request("w" + std::to_string(wi++), kept.system, kept.context,
                                 sized(note_seed++, 100), 0);
          quarl::llm::Output out;
          const double ms = time_ms([&] { out = through_engine(e, model, r); });
          warms.push_back(std::move(out));
          return ms;
        },
        [&] {
          const Prompt& p = cs[static_cast<std::size_t>(ci)];
          const auto r = request("k" + std::to_string(ci++), p.system, p.context, p.note, 0);
          quarl::llm::Output out;
          const double ms = time_ms([&] { out = through_engine(e, model, r); });
          cold_outs.push_back(std::move(out));
          kept = p;
          return ms;
        });
    ratio_line("engine warm (the prefix kept)", t, "cold", "0.25");
    std::printf("    %-34s %8.0f ms\n", "engine cold beside it", t.floor_median());
    bool equal = true;
    std::string seen;
    for (std::size_t i = 0; i < warms.size(); ++i) {
      equal = equal && warms[i].cached_tokens == prefixes[i];
      seen += (i ? " " : "") + std::to_string(warms[i].cached_tokens) + "/" +
              std::to_string(prefixes[i]);
    }
    std::printf("    warm cachedTokens / the prefix: %s%s\n", seen.c_str(),
                equal ? " (equal in every round)" : " (NOT equal)");
    cold_check("cold", cold_outs);
    std::fflush(stdout);
  }
  e.send(quarl::llm::engine::Stop{});
  if (auto thread = e.take_thread(); thread && thread->joinable()) thread->join();

  // ai_generate through the command seam, invoke to answer, beside direct.
  {
    AiGenerate ai(model);
    (void)ai.timed(
        AiGenerate::args(request("load", first.system, first.context, first.note, warm_up_tokens)));
    // The first-token rounds left direct a context of their own plan.
    if (!one_context) (void)direct.run(first.direct_system(), first.note, OUTPUT_TOKENS);
    const auto ps2 = prompts(rounds);
    std::vector<std::string> arguments;
    for (int i = 0; i < rounds; ++i) {
      const auto& p = ps2[static_cast<std::size_t>(i)];
      arguments.push_back(AiGenerate::args(
          request("a" + std::to_string(i), p.system, p.context, p.note, OUTPUT_TOKENS)));
    }
    std::vector<quarl::llm::Output> outs;
    int fi = 0, di = 0;
    direct_runs.clear();
    const auto t = in_turn(
        rounds,
        [&] {
          const double ms = ai.timed(arguments[static_cast<std::size_t>(fi++)]);
          outs.push_back(ai.last());
          return ms;
        },
        [&] { return direct_ms(ps2[static_cast<std::size_t>(di++)], OUTPUT_TOKENS); });
    std::printf("\nai_generate through the command seam, the application kept; %d %s in turn\n",
                rounds, round_word);
    floor_line("direct, text to the last token", t);
    ratio_line("ai_generate, invoke to answer", t, "direct", "1.11");
    checks("ai_generate", "ai_generate, the engine's timers", outs);
  }
}

void discard_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  llama_log_set(discard_log, nullptr);
  whisper_log_set(discard_log, nullptr);
  llama_backend_init();
  Sizes sizes;
  const std::string usage =
      "usage: quarl_ml_bench [--audio 1..3600] [--context 0..6000] [--tokens 1..4096] "
      "[--rounds 1..99]";
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) die(usage);
    const double value = std::strtod(argv[i + 1], nullptr);
    if (option == "--audio" && value >= 1 && value <= 3600) {
      sizes.audio_seconds = value;
    } else if (option == "--context" && value >= 0 && value <= 6000) {
      sizes.context_tokens = static_cast<std::size_t>(value);
    } else if (option == "--tokens" && value >= 1 && value <= 4096) {
      sizes.output_tokens = static_cast<std::uint32_t>(value);
    } else if (option == "--rounds" && value >= 1 && value <= 99) {
      sizes.rounds = static_cast<int>(value);
    } else {
      die(usage);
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
