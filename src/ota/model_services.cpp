#include "ota/model_services.h"

#include "files/ops.h"
#include "framework/app.h"
#include "files/json_file.h"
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

}  // namespace quarl::ota
