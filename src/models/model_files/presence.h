#pragma once
// Whether a model file is in place: the name opened without following a
// link and its metadata read; a regular file of exactly the model's size is
// present, and a link there is not (the download replaces it). The content is never
// read (only the verified download puts a file under a model's name) and
// nothing is cached. Never fails: every failure reads as not present.

#include <filesystem>

#include "files/files.h"
#include "framework/path_resolver.h"
#include "models/model_files/model_file.h"
#include "models/model_files/status.h"

namespace quarl::model_files {

ModelStatus status(const std::filesystem::path& folder, const ModelSpec& spec, files::Files& files);

// The status in the application's models folder; when that cannot be
// resolved, not present with an empty path.
ModelStatus models_dir_status(const framework::PathResolver& paths, const ModelSpec& spec,
                              files::Files& files);

}  // namespace quarl::model_files
