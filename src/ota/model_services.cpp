#include "ota/model_services.h"

#include "files/ops.h"
#include "framework/app.h"
#include "files/json_file.h"
#include "json/json.h"
#include "models/model_downloads/progress.h"
#include "ota/state_files.h"
#include "process/paths.h"

namespace quarl::ota {

Services services(const framework::App& app, files::Files& files) {
  auto dir = paths::ota_dir(app.path());
  if (!dir) return {};
  // As every reader of the ota folder, it makes the folder first; one that
  // cannot be made has nothing remembered in it.
  if (!files::make_dirs(files, *dir)) return {};
  return files::read_own_json_or(files, *dir / "sources.json", Known{}).services;
}

void emit_download_progress(const ProgressContext& context, std::uint64_t received,
                            std::uint64_t total) {
  if (!context.app) return;
  model_downloads::DownloadProgress p{context.id, received, total};
  (void)context.app->emit(context.event, json::to_compact(p));
}

std::optional<std::string> into_place_error(const files::Result<void>& moved,
                                            const std::filesystem::path& shown) {
  if (moved) return std::nullopt;
  return "cannot move " + shown.string() + " into place: " + moved.error().text;
}

}  // namespace quarl::ota
