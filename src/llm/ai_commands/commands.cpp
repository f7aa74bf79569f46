#include "llm/ai_commands/commands.h"

#include <optional>
#include <utility>

#include "llm/ai_commands/progress.h"
#include "files/ops.h"
#include "framework/app.h"
#include "llm/engine.h"
#include "llm/model.h"
#include "models/model_downloads/fetch.h"
#include "models/model_downloads/settings.h"
#include "models/model_files/presence.h"
#include "process/paths.h"

namespace quarl::ai_commands {

std::vector<model_files::ModelFileStatus> ai_models(const framework::App& app) {
  std::optional<std::filesystem::path> folder;
  if (auto dir = paths::models_dir(app.path())) folder = std::move(*dir);
  std::vector<model_files::ModelFileStatus> out;
  for (const auto& model : llm::model::catalogue(app).models) {
    out.push_back(llm::model::ai_model_status(folder, model));
  }
  return out;
}

std::expected<llm::Output, std::string> ai_generate(const framework::App& app, AiState& state,
                                                    llm::GenerateRequest request) {
  auto model = llm::model::model_by_id(llm::model::catalogue(app), request.model);
  if (!model) return std::unexpected(std::move(model.error()));
  auto folder = paths::models_dir(app.path());
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!model_files::status(*folder, model->spec()).present) {
    return std::unexpected("The model " + model->id + " is not on this phone yet.");
  }
  const std::filesystem::path path = *folder / model->file;

  CancelFlag cancel;
  JobRegistration registered(state, request.id, cancel);
  auto engine = llm::engine::process().get();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto sink = [app](const llm::GenerationProgress& p) { emit_progress(app, p); };
  auto pending = (*engine)->submit_generate(path, request, cancel, std::move(sink));
  // The wait blocks a pool thread, never a task; the registry's lock is not
  // held across it.
  auto done =
      app.runtime()
          .spawn_blocking([pending = std::move(pending)]() mutable { return pending.wait(); })
          .wait();
  registered.end();

  if (!done) return std::unexpected("the formatting run did not finish: " + done.error());
  if (!*done) return std::unexpected(std::string("the formatting engine went away"));
  llm::JobOutcome& outcome = **done;
  if (!outcome) return std::unexpected(outcome.error().message());
  return std::move(*outcome);
}

bool ai_cancel(AiState& state, const std::string& id) { return state.cancel(id); }

std::expected<model_files::ModelFileStatus, std::string> ai_delete_model(const framework::App& app,
                                                                         AiState& state,
                                                                         const std::string& id) {
  return delete_model_files(app, state, id, files::system());
}

std::expected<model_files::ModelFileStatus, std::string> delete_model_files(
    const framework::App& app, AiState& state, const std::string& id, files::Files& files) {
  auto model = llm::model::model_by_id(llm::model::catalogue(app), id);
  if (!model) return std::unexpected(std::move(model.error()));
  auto folder = paths::models_dir(app.path());
  if (!folder) return std::unexpected(std::move(folder.error()));

  state.cancel_all();
  // Only a started engine holds a model; the removal does not wait for the
  // unload, which the engine takes in its own order.
  if (auto* engine = llm::engine::process().started()) (void)engine->send(llm::engine::Unload{});

  const std::filesystem::path file = *folder / model->file;
  for (const auto& path : {file, std::filesystem::path(file.native() + ".part")}) {
    auto removed = files::remove_if_present(files, path);
    if (!removed) {
      return std::unexpected("cannot remove " + path.string() + ": " + removed.error().text);
    }
  }
  return llm::model::ai_model_status(*folder, *model, files);
}

std::expected<model_files::ModelFileStatus, std::string> ai_fetch_model(const framework::App& app,
                                                                        AiState& state,
                                                                        const std::string& id) {
  auto model = llm::model::model_by_id(llm::model::catalogue(app), id);
  if (!model) return std::unexpected(std::move(model.error()));
  auto folder = paths::models_dir(app.path());
  if (!folder) return std::unexpected(std::move(folder.error()));
  const model_files::ModelSpec spec = model->spec();
  auto fetched =
      model_downloads::fetch(app, state.fetching,
                             {spec, "ai://model-progress", model->id, *folder,
                              model_downloads::fixed_mirrors().model_server, model->hub});
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return llm::model::ai_model_status(*folder, *model);
}

}  // namespace quarl::ai_commands
