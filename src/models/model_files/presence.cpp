#include "models/model_files/presence.h"

#include "base/unicode.h"
#include "process/paths.h"

namespace quarl::model_files {

ModelStatus status(const std::filesystem::path& folder, const ModelSpec& spec,
                   files::Files& files) {
  std::filesystem::path path = folder / std::filesystem::path(std::string(spec.file));
  // Looked at through a handle that follows no link: a link at the model's
  // name is no model of ours, and the download replaces it.
  auto in = files.open_input(path, {.no_links = true, .regular_only = true});
  ModelStatus s;
  s.present = in && (*in)->stat().size == spec.bytes;
  s.name = std::string(spec.file);
  s.path = unicode::lossy_utf8(path.native());
  s.bytes = spec.bytes;
  return s;
}

ModelStatus models_dir_status(const framework::PathResolver& paths, const ModelSpec& spec,
                              files::Files& files) {
  auto dir = paths::models_dir(paths);
  if (!dir) return ModelStatus{false, std::string(spec.file), "", spec.bytes};
  return status(*dir, spec, files);
}

}  // namespace quarl::model_files
