/*
 * The commands that take a model id look it up in the catalogue and check that the models folder
 * resolved before they touch the files or the engine, so an unknown id or a missing folder ends
 * them with an error text and nothing changed. A generation puts its cancel flag in the shared
 * AiState, hands the job to the engine and blocks until the outcome is back; cancelling and
 * deleting reach that run through the same registry. Deletion and download end by reading the
 * model's status from the files again instead of assuming what their own steps achieved.
 */
#include "llm/ai_commands/commands.h"

#include <optional>
#include <utility>

#include "files/ops.h"
#include "llm/ai_commands/progress.h"
#include "llm/engine.h"
#include "models/model_downloads/fetch.h"
#include "models/model_files/presence.h"

namespace quarl::ai_commands {

std::vector<model_files::ModelFileStatus> ai_models(const llm::model::Catalogue& catalogue,
                                                    files::Files& files,
                                                    const paths::Resolved& models) {
  // An unresolved folder is passed on as an empty optional, not as an error, so the list keeps one
  // entry per catalogue model.
  std::optional<std::filesystem::path> folder;
  if (models) folder = *models;
  std::vector<model_files::ModelFileStatus> out;
  for (const auto& model : catalogue.models) {
    out.push_back(llm::model::ai_model_status(folder, model, files));
  }
  return out;
}

std::expected<llm::Output, std::string> ai_generate(
    AiState& state, llm::engine::Cell& engine, const llm::model::Catalogue& catalogue,
    files::Files& files, const paths::Resolved& models, const process::Emit& emit,
    framework::Runtime& runtime, llm::GenerateRequest request) {
  auto model = llm::model::model_by_id(catalogue, request.model);
  if (!model) return std::unexpected(std::move(model.error()));
  if (!models) return std::unexpected(models.error());
  const std::filesystem::path& folder = *models;
  if (!model_files::status(folder, model->spec(), files).present) {
    return std::unexpected("The model " + model->id + " is not on this phone yet.");
  }
  const std::filesystem::path path = folder / model->file;

  // The registry and the job are given the same flag. That is how ai_cancel, which knows just an
  // id, reaches a run already handed to the engine.
  CancelFlag cancel;
  // Registered before the engine is asked for, so a cancel that arrives while the engine starts
  // still finds the run. The early return below needs no cleanup: the destructor removes the
  // entry.
  JobRegistration registered(state, request.id, cancel);
  auto started = engine.get();
  if (!started) return std::unexpected(std::move(started.error()));
  // Holds its own copy of emit, because the sink is called from the engine thread and should not
  // lean on the caller's reference.
  auto sink = [emit](const llm::GenerationProgress& p) { emit_progress(emit, p); };
  auto pending = (*started)->submit_generate(path, request, cancel, std::move(sink));
  // The wait blocks a pool thread, never a task; the registry's lock is not
  // held across it.
  auto done =
      runtime.spawn_blocking([pending = std::move(pending)]() mutable { return pending.wait(); })
          .wait();
  // Ended here and not at the closing brace, so a cancel that comes while the outcome is being
  // translated no longer finds this run.
  registered.end();

  // Three layers are unwrapped in order: the pool task may have failed, the reply may have closed
  // with no outcome, and the outcome may itself be an error. Dereferencing an inner layer is valid
  // only after the check on the layer around it.
  if (!done) return std::unexpected("the formatting run did not finish: " + done.error());
  if (!*done) return std::unexpected(std::string("the formatting engine went away"));
  llm::JobOutcome& outcome = **done;
  if (!outcome) return std::unexpected(outcome.error().message());
  return std::move(*outcome);
}

bool ai_cancel(AiState& state, const std::string& id) { return state.cancel(id); }

std::expected<model_files::ModelFileStatus, std::string> ai_delete_model(
    AiState& state, const llm::engine::Cell& engine, const llm::model::Catalogue& catalogue,
    files::Files& files, const paths::Resolved& models, const std::string& id) {
  auto model = llm::model::model_by_id(catalogue, id);
  if (!model) return std::unexpected(std::move(model.error()));
  if (!models) return std::unexpected(models.error());
  const std::filesystem::path& folder = *models;

  // The flags go up before the unload is sent, so a job ahead of it has already been told to stop
  // when the engine comes to the unload.
  state.cancel_all();
  // Only a started engine holds a model; the removal does not wait for the
  // unload, which the engine takes in its own order.
  if (auto* started = engine.started()) (void)started->send(llm::engine::Unload{});

  const std::filesystem::path file = folder / model->file;
  // The suffix is added to the whole name, so "m.bin" gives "m.bin" and "m.bin.part". If the first
  // removal fails, the second is not tried.
  for (const auto& path : {file, std::filesystem::path(file.native() + ".part")}) {
    auto removed = files::remove_if_present(files, path);
    if (!removed) {
      return std::unexpected("cannot remove " + path.string() + ": " + removed.error().text);
    }
  }
  return llm::model::ai_model_status(folder, *model, files);
}

std::expected<model_files::ModelFileStatus, std::string> ai_fetch_model(
    AiState& state, const llm::model::Catalogue& catalogue,
    const model_downloads::FixedMirrors& fixed, const model_downloads::ManifestMirrors& manifest,
    files::Files& files, clock::Clock& clock, const paths::Resolved& models,
    const process::Emit& emit, framework::Runtime& runtime, const std::string& id) {
  auto model = llm::model::model_by_id(catalogue, id);
  if (!model) return std::unexpected(std::move(model.error()));
  if (!models) return std::unexpected(models.error());
  const model_files::ModelSpec spec = model->spec();
  // The gate lives in the shared state, so fetches of two different models contend for it as well.
  // Progress goes out under its own event name, apart from that of generations.
  auto fetched = model_downloads::fetch(
      {runtime, emit, files, clock, manifest}, state.fetching,
      {spec, "ai://model-progress", model->id, *models, fixed.model_server, model->hub});
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return llm::model::ai_model_status(*models, *model, files);
}

}  // namespace quarl::ai_commands
