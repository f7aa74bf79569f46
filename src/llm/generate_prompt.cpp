// The prompt of a job on a loaded model: the chat template applied around
// the note, by llama.cpp when it knows the template's layout and by the
// Jinja engine (prompt.cpp) when it does not, then tokenized.

#include <climits>
#include <utility>

#include "llama.h"
#include "llm/generate.h"
#include "llm/generate_failure.h"
#include "llm/generate_text.h"

namespace quarl::llm::generate {
namespace {

// llama.cpp's own layout of the two messages with the assistant's opening;
// none when it does not know the template's style.
std::optional<std::string> apply_builtin(const char* tmpl, const std::string& system) {
  // The sentinel takes the note's place in the user message, so the note itself never passes
  // through the template, and split_at_note can find where it belongs.
  const std::string sentinel(prompt::NOTE_SENTINEL);
  const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", sentinel.c_str()}};
  // A first guess at the length; a system text of 500 bytes and a sentinel of 20 would give 1296.
  std::string out(2 * (system.size() + sentinel.size()) + 256, '\0');
  // The call returns the full length even when the buffer is too small, so a second try with a
  // buffer of that length is enough.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (out.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const std::int32_t n = llama_chat_apply_template(
        tmpl, messages, 2, /*add_ass=*/true, out.data(), static_cast<std::int32_t>(out.size()));
    // Negative means the template's style is not known; the empty answer sends build_parts to the
    // Jinja engine.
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

// Renders the template with the sentinel as the user message and splits the result there.
// `knows_thinking` is an output, set before most of the failures can happen. The note is only
// checked here; prompt_tokens tokenizes it.
std::expected<prompt::PromptParts, GenerateError> build_parts(const llama_model* model,
                                                              const engine::Job& job,
                                                              bool& knows_thinking,
                                                              clock::Clock& clock) {
  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (!tmpl) {
    return std::unexpected(
        fail("the model has no chat template: its file holds no \"tokenizer.chat_template\""));
  }
  // A text that cannot be read is no failure yet: knows_thinking stays false, and the text is
  // required only if apply_builtin gives up.
  const auto text = template_text(model);
  knows_thinking = text && text->find(THINK_OPEN) != std::string::npos;

  const std::string system = prompt::system_with_context(job.system, job.context);
  // apply_builtin passes the system text as a C string, which would end at the first NUL and
  // silently lose the rest.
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
    // Only this path gives job.think to the template; llama.cpp's own layout takes no such
    // setting.
    auto own = prompt::render_template(*text, system, prompt::NOTE_SENTINEL,
                                       token_text(vocab, llama_vocab_bos(vocab)),
                                       token_text(vocab, llama_vocab_eos(vocab)), job.think, clock);
    if (!own) {
      return std::unexpected(fail("cannot apply the chat template (" + std::string(BUILTIN_CAUSE) +
                                  "): " + own.error()));
    }
    rendered = std::move(*own);
  }
  // The flag is true only when the template mentions thinking and the job did not ask for it.
  auto parts = prompt::split_at_note(rendered, knows_thinking && !job.think);
  if (!parts) return std::unexpected(fail(parts.error()));
  return std::move(*parts);
}

}  // namespace

// Tokenizes the three pieces apart, so no token spans the edge between template and note. As the
// rendered text holds the sentinel and not the note, the prefix does not depend on the note, which
// lets reuse_or_rebuild match it against the snapshot for a different note.
std::expected<PromptTokens, GenerateError> prompt_tokens(llama_model* model, const engine::Job& job,
                                                         clock::Clock& clock) {
  PromptTokens out;
  // Fills out.knows_thinking too, through the reference.
  auto parts = build_parts(model, job, out.knows_thinking, clock);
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

}  // namespace quarl::llm::generate
