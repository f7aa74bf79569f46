/*
 * Joins a fixed folder name to a base folder that the framework resolves: data or cache, each
 * through its own helper, or config, which is answered as it is. When the framework has no base,
 * its cause is passed on behind words that name the missing folder. Nothing is kept between calls,
 * so each one asks the framework again.
 */
#include "process/paths.h"

namespace quarl::paths {
namespace {

Resolved under_data(const framework::PathResolver& r, const char* name) {
  auto base = r.app_data_dir();
  if (!base) return std::unexpected("no app data directory: " + base.error());
  // An empty name answers the base itself, because joining an empty path would add a separator:
  // "data" would become "data/".
  return name[0] == '\0' ? *base : *base / name;
}

Resolved under_cache(const framework::PathResolver& r, const char* name) {
  auto base = r.app_cache_dir();
  if (!base) return std::unexpected("no cache directory: " + base.error());
  return *base / name;
}

}  // namespace

Resolved data_dir(const framework::PathResolver& r) { return under_data(r, ""); }
Resolved library_dir(const framework::PathResolver& r) { return under_data(r, "Library"); }
Resolved recordings_dir(const framework::PathResolver& r) { return under_data(r, "recordings"); }
Resolved images_dir(const framework::PathResolver& r) { return under_data(r, "images"); }
Resolved video_dir(const framework::PathResolver& r) { return under_data(r, "video"); }
Resolved models_dir(const framework::PathResolver& r) { return under_data(r, "models"); }
Resolved ota_dir(const framework::PathResolver& r) { return under_data(r, "ota"); }
Resolved jobs_dir(const framework::PathResolver& r) { return under_data(r, "jobs"); }
Resolved picked_dir(const framework::PathResolver& r) { return under_cache(r, "picked"); }
Resolved updates_dir(const framework::PathResolver& r) { return under_cache(r, "updates"); }

Resolved config_dir(const framework::PathResolver& r) {
  auto base = r.app_config_dir();
  if (!base) return std::unexpected("no config directory: " + base.error());
  return *base;
}

}  // namespace quarl::paths
