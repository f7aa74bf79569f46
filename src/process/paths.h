#pragma once
// The only place where the application's folders are found. Each resolver
// computes a path from the framework's folder resolver; none creates or
// checks anything on disk, so a folder that does not exist yet is still
// answered and the caller decides what that means.

#include <expected>
#include <filesystem>
#include <string>

#include "framework/path_resolver.h"

namespace quarl::paths {

using Resolved = std::expected<std::filesystem::path, std::string>;

// The application-data folder itself; "no app data directory: <cause>".
Resolved data_dir(const framework::PathResolver& r);
Resolved library_dir(const framework::PathResolver& r);     // data/Library
Resolved recordings_dir(const framework::PathResolver& r);  // data/recordings
Resolved images_dir(const framework::PathResolver& r);      // data/images
Resolved video_dir(const framework::PathResolver& r);       // data/video
Resolved models_dir(const framework::PathResolver& r);      // data/models
Resolved ota_dir(const framework::PathResolver& r);         // data/ota
Resolved jobs_dir(const framework::PathResolver& r);        // data/jobs
// Under the application-cache folder; "no cache directory: <cause>".
Resolved picked_dir(const framework::PathResolver& r);   // cache/picked
Resolved updates_dir(const framework::PathResolver& r);  // cache/updates
// The application's config folder itself; "no config directory: <cause>".
Resolved config_dir(const framework::PathResolver& r);

}  // namespace quarl::paths
