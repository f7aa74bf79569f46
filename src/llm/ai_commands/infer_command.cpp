// ai_infer_command: one spoken sentence read as an append, a create or
// nothing. The screen answers first; then only an installed model is used,
// and only while no other run is registered; its output is held to the
// grammar and read strictly. The sentence is all the model sees.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "llm/ai_commands/command_system.h"
#include "llm/ai_commands/state.h"
#include "llm/ai_commands/infer_command.h"
#include "base/unicode.h"
#include "llm/command.h"
#include "llm/engine.h"
#include "llm/model.h"
#include "models/model_files/presence.h"

namespace quarl::ai_commands {

namespace {

// The model read when the preferred one is not installed.
constexpr std::string_view FALLBACK_MODEL = "qwen3.5-2b";
constexpr std::size_t MOST_UTTERANCE_CHARS = 4000;
// Room for the longest object the grammar admits with a short title.
constexpr std::uint32_t COMMAND_TOKENS = 384;

llm::CommandInference unavailable(std::string reason) {
  return llm::command_inference::Unavailable{std::move(reason)};
}

std::size_t chars_in(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) unicode::next_char(s, i);
  return n;
}

struct Chosen {
  std::string id;
  std::filesystem::path file;
};

// The preferred model when its file is in place, else the fallback's.
std::optional<Chosen> installed_model(const llm::model::Catalogue& catalogue, files::Files& files,
                                      const std::filesystem::path& folder,
                                      std::string_view preferred) {
  for (std::string_view id : {preferred, FALLBACK_MODEL}) {
    auto model = llm::model::find(catalogue, id);
    if (!model) continue;
    auto status = model_files::status(folder, model->spec(), files);
    if (status.present) return Chosen{model->id, status.path};
  }
  return std::nullopt;
}

llm::engine::CommandRequest command_job(std::string id, std::string_view utterance) {
  return {.id = std::move(id),
          .system = std::string(COMMAND_SYSTEM),
          .prompt = "Command: " + std::string(utterance),
          .grammar = std::string(llm::command::GRAMMAR),
          .max_tokens = COMMAND_TOKENS,
          .temperature = 0,
          .think_budget = 0,
          .think = false};
}

}  // namespace

std::expected<llm::CommandInference, std::string> ai_infer_command(
    AiState& state, llm::engine::Cell& engine, const llm::model::Catalogue& catalogue,
    files::Files& files, const paths::Resolved& models, framework::Runtime& runtime,
    llm::CommandInferenceRequest request) {
  const std::string_view utterance = unicode::trim(request.utterance);
  if (request.id.empty() || utterance.empty() || chars_in(utterance) > MOST_UTTERANCE_CHARS) {
    return unavailable("The command was empty or too long.");
  }
  if (auto reason = llm::command::refusal(utterance)) {
    return llm::command_inference::Intent{llm::command_intent::None{*reason}, ""};
  }

  if (!models) return std::unexpected(models.error());
  auto chosen = installed_model(catalogue, files, *models, request.preferred_model);
  if (!chosen) {
    return unavailable("No compatible installed model is available for instruction commands.");
  }

  // Checked and registered in one step, so of two inferences started
  // together exactly one runs.
  CancelFlag cancel;
  auto registered = JobRegistration::if_idle(state, request.id, cancel);
  if (!registered) return unavailable("The on-device model is already working.");

  auto started = engine.get();
  if (!started) return std::unexpected(std::move(started.error()));
  auto pending =
      (*started)->submit_command(chosen->file, command_job(request.id, utterance), cancel);
  // The wait blocks a pool thread, never a task; the registry's lock is not
  // held across it.
  auto done =
      runtime.spawn_blocking([pending = std::move(pending)]() mutable { return pending.wait(); })
          .wait();
  registered->end();
  return inference_answer(std::move(done), std::move(chosen->id));
}

std::expected<llm::CommandInference, std::string> inference_answer(
    std::expected<std::optional<llm::JobOutcome>, std::string> waited, std::string model) {
  if (!waited) return std::unexpected("the command inference did not finish: " + waited.error());
  if (!*waited) return std::unexpected(std::string("the command inference engine went away"));
  const llm::JobOutcome& outcome = **waited;
  if (!outcome) return unavailable(outcome.error().message());
  auto intent = llm::command::parse(outcome->text, outcome->truncated);
  if (!intent) return unavailable(std::move(intent.error()));
  return llm::command_inference::Intent{std::move(*intent), std::move(model)};
}

}  // namespace quarl::ai_commands
