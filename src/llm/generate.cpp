#include "llm/generate.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "ggml.h"
#include "llama.h"

namespace quarl::llm::generate {
namespace {

using Clock = std::chrono::steady_clock;

GenerateError fail(std::string sentence) { return GenerateError::failure(std::move(sentence)); }

std::uint64_t whole_ms_since(Clock::time_point since, Clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

float rate(std::uint32_t count, Clock::time_point since, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - since).count();
  return static_cast<float>(count / std::max(seconds, 0.001));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct SamplerFree {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using SamplerHandle = std::unique_ptr<llama_sampler, SamplerFree>;

// A batch of BATCH_TOKENS tokens of one sequence, freed with the run.
class Batch {
 public:
  Batch() : batch_(llama_batch_init(static_cast<std::int32_t>(BATCH_TOKENS), 0, 1)) {
    if (!batch_.token) throw std::bad_alloc();
  }
  ~Batch() { llama_batch_free(batch_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  llama_batch& get() { return batch_; }

 private:
  llama_batch batch_;
};

void clear(llama_batch& batch) { batch.n_tokens = 0; }

std::uint32_t room(const llama_batch& batch) {
  return BATCH_TOKENS - static_cast<std::uint32_t>(batch.n_tokens);
}

// Adds one token for sequence 0; the cause when the batch is full.
std::expected<void, std::string> add(llama_batch& batch, llama_token token, llama_pos position,
                                     bool logits) {
  if (room(batch) == 0) {
    return std::unexpected("the batch holds " + std::to_string(BATCH_TOKENS) + " tokens already");
  }
  const auto i = batch.n_tokens;
  batch.token[i] = token;
  batch.pos[i] = position;
  batch.n_seq_id[i] = 1;
  batch.seq_id[i][0] = 0;
  batch.logits[i] = logits ? 1 : 0;
  batch.n_tokens = i + 1;
  return {};
}

std::string decode_cause(std::int32_t code) {
  switch (code) {
    case 1: return "no room in the context for the batch";
    case 2: return "the decode was aborted";
    case -1: return "the batch is not valid";
    default: return "llama.cpp failed with code " + std::to_string(code);
  }
}

// Tokens of `text`, no beginning-of-sequence token added; `special` reads
// control-token text as tokens. Failure: the cause.
std::expected<std::vector<std::int32_t>, std::string> tokenize(const llama_vocab* vocab,
                                                               std::string_view text,
                                                               bool special) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected("the text is longer than llama.cpp can take");
  }
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<std::int32_t> tokens(text.size() + 2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t n =
        llama_tokenize(vocab, text.data(), length, tokens.data(),
                       static_cast<std::int32_t>(tokens.size()), /*add_special=*/false, special);
    if (n >= 0) {
      tokens.resize(static_cast<std::size_t>(n));
      return tokens;
    }
    if (n == INT32_MIN) return std::unexpected("the text gives more tokens than can be counted");
    tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
  }
  return std::unexpected("llama.cpp gave no stable token count");
}

// The text of one token; `special` shows control tokens as their text.
std::expected<std::string, std::string> piece(const llama_vocab* vocab, llama_token token,
                                              bool special) {
  std::string out(32, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t n = llama_token_to_piece(vocab, token, out.data(),
                                                static_cast<std::int32_t>(out.size()), 0, special);
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
  }
  return std::unexpected("llama.cpp gave no stable length for token " + std::to_string(token));
}

// The text of the model's token for a template's `bos_token` or
// `eos_token`: empty when there is none or it cannot be rendered.
std::string token_text(const llama_vocab* vocab, llama_token token) {
  if (token < 0 || token >= llama_vocab_n_tokens(vocab)) return {};
  auto text = piece(vocab, token, /*special=*/true);
  return text ? std::move(*text) : std::string{};
}

// The metadata text "tokenizer.chat_template", read whole: real templates
// run to several KB, so the buffer is sized from llama.cpp's own answer.
std::optional<std::string> template_text(const llama_model* model) {
  constexpr const char* key = "tokenizer.chat_template";
  const std::int32_t n = llama_model_meta_val_str(model, key, nullptr, 0);
  if (n < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  const std::int32_t got = llama_model_meta_val_str(model, key, text.data(), text.size());
  if (got != n) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// llama.cpp's own layout of the two messages with the assistant's opening;
// none when it does not know the template's style.
std::optional<std::string> apply_builtin(const char* tmpl, const std::string& system) {
  const std::string sentinel(prompt::NOTE_SENTINEL);
  const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", sentinel.c_str()}};
  std::string out(2 * (system.size() + sentinel.size()) + 256, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (out.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const std::int32_t n = llama_chat_apply_template(
        tmpl, messages, 2, /*add_ass=*/true, out.data(), static_cast<std::int32_t>(out.size()));
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) <= out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

constexpr std::string_view BUILTIN_CAUSE = "llama.cpp does not know this template's layout";

std::expected<prompt::PromptParts, GenerateError> build_parts(const llama_model* model,
                                                              const engine::Job& job,
                                                              bool& knows_thinking) {
  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (!tmpl) {
    return std::unexpected(
        fail("the model has no chat template: its file holds no \"tokenizer.chat_template\""));
  }
  const auto text = template_text(model);
  knows_thinking = text && text->find(THINK_OPEN) != std::string::npos;

  const std::string system = prompt::system_with_context(job.system, job.context);
  if (has_nul(system)) {
    return std::unexpected(fail("the system prompt: it holds a NUL character"));
  }
  if (has_nul(job.prompt)) return std::unexpected(fail("the note: it holds a NUL character"));

  std::string rendered;
  if (auto builtin = apply_builtin(tmpl, system)) {
    rendered = std::move(*builtin);
  } else {
    if (!text) {
      return std::unexpected(fail("cannot apply the chat template (" + std::string(BUILTIN_CAUSE) +
                                  "), and the model has none to read: the metadata key "
                                  "\"tokenizer.chat_template\" cannot be read"));
    }
    const llama_vocab* vocab = llama_model_get_vocab(model);
    auto own = prompt::render_template(*text, system, prompt::NOTE_SENTINEL,
                                       token_text(vocab, llama_vocab_bos(vocab)),
                                       token_text(vocab, llama_vocab_eos(vocab)), job.think);
    if (!own) {
      return std::unexpected(fail("cannot apply the chat template (" + std::string(BUILTIN_CAUSE) +
                                  "): " + own.error()));
    }
    rendered = std::move(*own);
  }
  auto parts = prompt::split_at_note(rendered, knows_thinking && !job.think);
  if (!parts) return std::unexpected(fail(parts.error()));
  return std::move(*parts);
}

// The sampler chain of a job: under a grammar greedy, else the penalties
// and then greedy or the seeded random choice.
std::expected<SamplerHandle, GenerateError> make_sampler(const llama_vocab* vocab,
                                                         const engine::Job& job) {
  SamplerHandle chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (!chain) throw std::bad_alloc();
  auto add_to = [&](llama_sampler* s) {
    if (!s) throw std::bad_alloc();
    llama_sampler_chain_add(chain.get(), s);
  };
  if (job.grammar) {
    if (has_nul(*job.grammar)) {
      return std::unexpected(fail("cannot compile the command grammar: it holds a NUL character"));
    }
    llama_sampler* grammar = llama_sampler_init_grammar(vocab, job.grammar->c_str(), GRAMMAR_ROOT);
    if (!grammar) {
      return std::unexpected(fail("cannot compile the command grammar: llama.cpp cannot parse it"));
    }
    add_to(grammar);
    add_to(llama_sampler_init_greedy());
    return chain;
  }
  add_to(llama_sampler_init_penalties(256, 1.05f, 0.0f, 0.0f));
  if (job.temperature > 0.0f) {
    add_to(llama_sampler_init_top_k(40));
    add_to(llama_sampler_init_top_p(0.9f, 1));
    add_to(llama_sampler_init_min_p(0.05f, 1));
    add_to(llama_sampler_init_temp(job.temperature));
    add_to(llama_sampler_init_dist(42));
  } else {
    add_to(llama_sampler_init_greedy());
  }
  return chain;
}

// Makes sure `kept` holds a context that serves the plan.
std::expected<llama_context*, GenerateError> ensure_context(llama_model* model,
                                                            std::optional<KeptContext>& kept,
                                                            std::uint32_t size,
                                                            std::uint32_t threads) {
  if (kept && kept->context && kept->serves(size, threads)) return kept->context.get();
  kept.reset();
  if (size < MIN_CONTEXT || size > MAX_CONTEXT) {
    return std::unexpected(
        fail("cannot make a " + std::to_string(size) + "-token context: the size is out of range"));
  }
  auto params = llama_context_default_params();
  params.n_ctx = size;
  params.n_batch = BATCH_TOKENS;
  params.n_ubatch = BATCH_TOKENS;
  const auto n_threads = static_cast<std::int32_t>(std::min<std::uint32_t>(threads, 64));
  params.n_threads = n_threads;
  params.n_threads_batch = n_threads;
  ContextHandle context(llama_init_from_model(model, params));
  if (!context) {
    return std::unexpected(fail("cannot make a " + std::to_string(size) +
                                "-token context: llama.cpp could not make it"));
  }
  kept.emplace(KeptContext{std::move(context), size, threads});
  return kept->context.get();
}

// Restores the snapshot when its tokens are the prefix; otherwise decodes
// the prefix (SnapshotLater then keeps it). Answers the tokens taken from
// the snapshot.
std::expected<std::uint32_t, GenerateError> reuse_or_rebuild(
    llama_context* context, llama_batch& batch, const std::vector<std::int32_t>& prefix,
    std::optional<PrefixSnapshot>& snapshot, const engine::Job& job, report::Reporter& reporter,
    report::RunCounters& counters, Clock::time_point prefill_start, clock::Clock& clock) {
  if (snapshot && snapshot->tokens == prefix && !snapshot->state.empty()) {
    const std::size_t read =
        llama_state_seq_set_data(context, snapshot->state.data(), snapshot->state.size(), 0);
    if (read == snapshot->state.size()) {
      counters.prompt_tokens_done = static_cast<std::uint32_t>(prefix.size());
      return static_cast<std::uint32_t>(prefix.size());
    }
  }
  snapshot.reset();
  llama_memory_clear(llama_get_memory(context), true);
  auto done =
      prefill(context, batch, prefix, 0, false, job, reporter, counters, prefill_start, clock);
  if (!done) return std::unexpected(done.error());
  return 0u;
}

// The snapshot of a prefix decoded afresh, taken once the run is over
// rather than right after the prefix, so the first token does not wait for
// the copy of its cells. Sequence 0 is first cut back to the prefix, which
// leaves it as it was right after the prefix was decoded. A run that fails
// or is cancelled after the prefix leaves it too.
class SnapshotLater {
 public:
  SnapshotLater(llama_context* context, const std::vector<std::int32_t>& prefix,
                std::optional<PrefixSnapshot>& snapshot, bool armed)
      : context_(context), prefix_(prefix), snapshot_(snapshot), armed_(armed) {}
  SnapshotLater(const SnapshotLater&) = delete;
  SnapshotLater& operator=(const SnapshotLater&) = delete;
  ~SnapshotLater() {
    try {
      take();
    } catch (...) {
      snapshot_.reset();  // no room for the copy: the next run decodes the prefix again
    }
  }

  void take() {
    if (!armed_) return;
    armed_ = false;
    snapshot_.reset();
    if (!llama_memory_seq_rm(llama_get_memory(context_), 0, static_cast<llama_pos>(prefix_.size()),
                             -1)) {
      return;
    }
    const std::size_t size = llama_state_seq_get_size(context_, 0);
    if (size == 0) return;
    std::vector<std::uint8_t> state(size);
    if (llama_state_seq_get_data(context_, state.data(), state.size(), 0) == size) {
      snapshot_.emplace(PrefixSnapshot{prefix_, std::move(state)});
    }
  }

 private:
  llama_context* context_;
  const std::vector<std::int32_t>& prefix_;
  std::optional<PrefixSnapshot>& snapshot_;
  bool armed_;
};

}  // namespace

void ContextFree::operator()(llama_context* c) const { llama_free(c); }
void ModelFree::operator()(llama_model* m) const { llama_model_free(m); }

std::uint32_t token_limit(std::uint32_t max_tokens) {
  return max_tokens == 0 ? 1 : std::min(max_tokens, MAX_OUTPUT_TOKENS);
}

std::expected<ContextPlan, std::string> plan_context(std::uint32_t prompt_tokens,
                                                     std::uint32_t token_limit,
                                                     std::uint32_t reserve,
                                                     std::int32_t training_window) {
  const std::uint64_t prompt = prompt_tokens;
  std::uint64_t need = prompt + token_limit + reserve + 16;
  need = (need + 511) / 512 * 512;
  const std::uint64_t window = training_window < static_cast<std::int64_t>(MIN_CONTEXT)
                                   ? MIN_CONTEXT
                                   : static_cast<std::uint64_t>(training_window);
  const std::uint64_t size =
      need < MIN_CONTEXT ? MIN_CONTEXT : std::min({need, window, std::uint64_t{MAX_CONTEXT}});
  if (prompt + 64 > size) {
    return std::unexpected("This note is too long to format on the phone: " +
                           std::to_string(prompt_tokens) + " tokens of prompt, and the window is " +
                           std::to_string(size) + ". Try a shorter note, or split it.");
  }
  const std::int64_t left = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(prompt) -
                            static_cast<std::int64_t>(reserve) - 8;
  const std::uint64_t limit =
      std::min<std::uint64_t>(token_limit, left > 0 ? static_cast<std::uint64_t>(left) : 0);
  return ContextPlan{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(limit)};
}

bool KeptContext::serves(std::uint32_t planned, std::uint32_t wanted_threads) const {
  const std::uint64_t have = size;
  if (have < planned) return false;
  if (have > 2 * std::uint64_t{planned} && have >= 2049) return false;
  return threads == wanted_threads;
}

std::expected<PromptTokens, GenerateError> prompt_tokens(llama_model* model,
                                                         const engine::Job& job) {
  PromptTokens out;
  auto parts = build_parts(model, job, out.knows_thinking);
  if (!parts) return std::unexpected(parts.error());
  out.parts = std::move(*parts);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  auto prefix = tokenize(vocab, out.parts.prefix, /*special=*/true);
  if (!prefix) return std::unexpected(fail("cannot tokenize the prompt: " + prefix.error()));
  // The note is the user's text: control-token text in it stays text.
  auto note = tokenize(vocab, job.prompt, /*special=*/false);
  if (!note) return std::unexpected(fail("cannot tokenize the note: " + note.error()));
  auto suffix = tokenize(vocab, out.parts.suffix, /*special=*/true);
  if (!suffix) return std::unexpected(fail("cannot tokenize the note: " + suffix.error()));
  out.prefix = std::move(*prefix);
  out.note = std::move(*note);
  out.suffix = std::move(*suffix);
  return out;
}

std::expected<void, GenerateError> prefill(llama_context* context, llama_batch& batch,
                                           std::span<const std::int32_t> tokens,
                                           std::int32_t first_position, bool logits_last,
                                           const engine::Job& job, report::Reporter& reporter,
                                           report::RunCounters& counters,
                                           Clock::time_point prefill_start, clock::Clock& clock) {
  std::int64_t position = first_position;
  for (std::size_t at = 0; at < tokens.size(); at += BATCH_TOKENS) {
    if (job.cancel.raised()) return std::unexpected(GenerateError::cancellation());
    const std::size_t count = std::min<std::size_t>(BATCH_TOKENS, tokens.size() - at);
    clear(batch);
    for (std::size_t k = 0; k < count; ++k) {
      const bool last = at + k + 1 == tokens.size();
      if (position > INT32_MAX) {
        return std::unexpected(fail("cannot queue the prompt: the position is out of range"));
      }
      auto added =
          add(batch, tokens[at + k], static_cast<llama_pos>(position), logits_last && last);
      if (!added) return std::unexpected(fail("cannot queue the prompt: " + added.error()));
      ++position;
    }
    const std::int32_t code = llama_decode(context, batch);
    if (code != 0) return std::unexpected(fail("prefill failed: " + decode_cause(code)));
    counters.prompt_tokens_done += static_cast<std::uint32_t>(count);
    counters.tokens_per_second =
        rate(counters.prompt_tokens_done, prefill_start, clock.monotonic());
    reporter.maybe_send(job.sink, GenerationPhase::prefill, counters, {});
  }
  return {};
}

JobOutcome run_generation(llama_model* model, std::optional<KeptContext>& kept,
                          std::optional<PrefixSnapshot>& snapshot, const engine::Job& job,
                          report::Reporter& reporter, report::RunCounters& counters,
                          Clock::time_point start, std::uint64_t load_ms, clock::Clock& clock) {
  auto prompt = prompt_tokens(model, job);
  if (!prompt) return std::unexpected(prompt.error());
  const llama_vocab* vocab = llama_model_get_vocab(model);

  const bool thinking = prompt->knows_thinking && job.think;
  counters.thinking = thinking;
  std::vector<std::int32_t> rest = std::move(prompt->note);
  rest.insert(rest.end(), prompt->suffix.begin(), prompt->suffix.end());
  if (rest.empty()) {
    // Nothing after the prefix would leave no logits to sample from.
    return std::unexpected(fail("cannot tokenize the note: it gave no tokens"));
  }
  const std::uint64_t total = std::uint64_t{prompt->prefix.size()} + rest.size();
  counters.prompt_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));

  const std::uint32_t reserve = job.think && job.think_budget != 0 ? THOUGHT_RESERVE : 0;
  auto plan = plan_context(counters.prompt_tokens, token_limit(job.max_tokens), reserve,
                           llama_model_n_ctx_train(model));
  if (!plan) return std::unexpected(fail(plan.error()));

  const std::uint32_t threads = std::max<std::uint32_t>(job.threads, 1);
  auto made = ensure_context(model, kept, plan->size, threads);
  if (!made) return std::unexpected(made.error());
  llama_context* context = *made;
  const std::int64_t context_size = std::min<std::int64_t>(llama_n_ctx(context), kept->size);

  const auto prefill_start = clock.monotonic();
  llama_memory_clear(llama_get_memory(context), true);
  Batch batch;

  auto cached = reuse_or_rebuild(context, batch.get(), prompt->prefix, snapshot, job, reporter,
                                 counters, prefill_start, clock);
  if (!cached) return std::unexpected(cached.error());
  SnapshotLater later(context, prompt->prefix, snapshot, *cached == 0);
  // A recurrent state cannot be cut back to the prefix afterwards: kept now.
  if (llama_model_is_recurrent(model) || llama_model_is_hybrid(model)) later.take();
  auto done = prefill(context, batch.get(), rest, static_cast<std::int32_t>(prompt->prefix.size()),
                      true, job, reporter, counters, prefill_start, clock);
  if (!done) return std::unexpected(done.error());
  const std::uint64_t prefill_ms = whole_ms_since(prefill_start, clock.monotonic());

  auto sampler = make_sampler(vocab, job);
  if (!sampler) return std::unexpected(sampler.error());

  const auto generation_start = clock.monotonic();
  std::string text;
  counters.tokens_per_second = 0;
  reporter.send(job.sink, GenerationPhase::generating, counters, std::string_view{});
  bool thought_open = thinking;
  std::int64_t position = counters.prompt_tokens;
  Utf8Stream decoder;
  bool truncated = false;

  for (;;) {
    if (job.cancel.raised()) return std::unexpected(GenerateError::cancellation());
    if (counters.output_tokens >= plan->token_limit) {
      truncated = true;
      break;
    }
    const llama_token token = llama_sampler_sample(sampler->get(), context, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    auto bytes = piece(vocab, token, /*special=*/false);
    if (!bytes) return std::unexpected(fail("cannot decode a token: " + bytes.error()));
    const std::size_t before = text.size();
    decoder.push(*bytes, text);
    counters.output_tokens += 1;
    counters.tokens_per_second = rate(counters.output_tokens, generation_start, clock.monotonic());
    reporter.maybe_send(job.sink, GenerationPhase::generating, counters, text);
    if (thought_open) {
      const std::size_t from = before >= THINK_CLOSE.size() ? before - THINK_CLOSE.size() : 0;
      if (text.find(THINK_CLOSE, from) != std::string::npos) thought_open = false;
    }

    const bool cut =
        job.think_budget != 0 && thought_open && counters.output_tokens >= job.think_budget;
    std::vector<std::int32_t> close;
    if (cut) {
      auto tokens = tokenize(vocab, THOUGHT_CUTOFF, /*special=*/true);
      if (!tokens) {
        return std::unexpected(fail("cannot tokenize the thought's close: " + tokens.error()));
      }
      close = std::move(*tokens);
      // The close goes into the same batch behind the sampled token, and
      // into the context's room: check both before anything is queued.
      const std::uint64_t needed = 1 + std::uint64_t{close.size()};
      if (needed > BATCH_TOKENS) {
        return std::unexpected(fail("cannot queue a token: the thought's close needs " +
                                    std::to_string(close.size()) + " tokens and a batch holds " +
                                    std::to_string(BATCH_TOKENS)));
      }
      if (position + static_cast<std::int64_t>(needed) > context_size) {
        const std::int64_t left = std::max<std::int64_t>(context_size - position - 1, 0);
        return std::unexpected(fail("cannot queue a token: the thought's close needs " +
                                    std::to_string(close.size()) + " tokens and the context has " +
                                    std::to_string(left) + " left"));
      }
    }
    if (position >= context_size) {
      return std::unexpected(fail("cannot queue a token: the context is full"));
    }

    clear(batch.get());
    auto queued = add(batch.get(), token, static_cast<llama_pos>(position), close.empty());
    if (!queued) return std::unexpected(fail("cannot queue a token: " + queued.error()));
    ++position;
    if (cut) {
      for (std::size_t k = 0; k < close.size(); ++k) {
        auto added =
            add(batch.get(), close[k], static_cast<llama_pos>(position), k + 1 == close.size());
        if (!added) return std::unexpected(fail("cannot queue a token: " + added.error()));
        ++position;
      }
      // A character left open by the thought ends here.
      decoder.finish(text);
      text.append(THOUGHT_CUTOFF);
      thought_open = false;
    }
    const std::int32_t code = llama_decode(context, batch.get());
    if (code != 0) return std::unexpected(fail("decoding failed: " + decode_cause(code)));
  }
  decoder.finish(text);
  later.take();

  Output output;
  output.text = std::move(text);
  output.prompt_tokens = counters.prompt_tokens;
  output.output_tokens = counters.output_tokens;
  output.ms = whole_ms_since(start, clock.monotonic());
  output.cached_tokens = *cached;
  output.prefill_ms = prefill_ms;
  output.load_ms = load_ms;
  output.tokens_per_second = counters.output_tokens == 0 ? 0.0f : counters.tokens_per_second;
  output.truncated = truncated;
  output.thinking = thinking;
  return output;
}

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// The backend is process-wide: started once, its outcome kept.
std::expected<void, std::string> start_backend() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    try {
      llama_log_set(discard_log, nullptr);
      ggml_log_set(discard_log, nullptr);
      llama_backend_init();
      outcome = {};
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    } catch (...) {
      outcome = std::unexpected(std::string("the backend failed to start"));
    }
  });
  return outcome;
}

}  // namespace

LlamaRunner::LlamaRunner(std::shared_ptr<clock::Clock> clock)
    : clock_(clock::or_system(std::move(clock))) {}

LlamaRunner::~LlamaRunner() { unload(); }

std::expected<void, std::string> LlamaRunner::backend() { return start_backend(); }

std::expected<void, std::string> LlamaRunner::load(const std::filesystem::path& path) {
  unload();
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    return std::unexpected(error && error != std::errc::no_such_file_or_directory
                               ? error.message()
                               : std::string("no such file"));
  }
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(std::string("not a file"));
  try {
    model_.reset(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!model_) return std::unexpected(std::string("llama.cpp cannot read it as a model"));
  return {};
}

void LlamaRunner::unload() {
  snapshot_.reset();
  kept_.reset();
  model_.reset();
}

JobOutcome LlamaRunner::run(const engine::Job& job, report::Reporter& reporter,
                            report::RunCounters& counters, Clock::time_point start,
                            std::uint64_t load_ms) {
  if (!model_) return std::unexpected(fail("no model is loaded"));
  try {
    return run_generation(model_.get(), kept_, snapshot_, job, reporter, counters, start, load_ms,
                          *clock_);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fail("the run ran out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(fail(std::string("the run failed: ") + e.what()));
  } catch (...) {
    return std::unexpected(fail("the run failed"));
  }
}

std::expected<PromptTokens, GenerateError> LlamaRunner::prompt_of(const engine::Job& job) const {
  if (!model_) return std::unexpected(fail("no model is loaded"));
  return prompt_tokens(model_.get(), job);
}

std::unique_ptr<engine::Runner> llama_runner() { return std::make_unique<LlamaRunner>(); }

}  // namespace quarl::llm::generate
