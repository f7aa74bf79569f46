#include "ota/model_services.h"

#include "files/ops.h"
#include "files/json_file.h"
#include "ota/state_files.h"

namespace quarl::ota {

Services services(const paths::Resolved& ota_folder, files::Files& files) {
  if (!ota_folder) return {};
  // As every reader of the ota folder, it makes the folder first; one that
  // cannot be made has nothing remembered in it.
  if (!files::make_dirs(files, *ota_folder)) return {};
  return files::read_own_json_or(files, *ota_folder / "sources.json", Known{}).services;
}

}  // namespace quarl::ota
