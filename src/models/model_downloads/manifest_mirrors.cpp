/*
 * Looks up the registered mirror reader, answering an empty list when the state or its reader is
 * absent.
 */
#include "models/model_downloads/manifest_mirrors.h"

#include "framework/app.h"

namespace quarl::model_downloads {

std::vector<std::string> manifest_mirrors(const framework::App& app) {
  const auto* mirrors = app.state<ManifestMirrors>();
  if (!mirrors || !mirrors->read) return {};
  return mirrors->read(app);
}

}  // namespace quarl::model_downloads
