#pragma once
// The vid scheme: a kept film (or its poster, kept as a film-folder file),
// answered in byte ranges so the page's player can seek.

#include <filesystem>
#include <optional>

#include "files/files.h"
#include "framework/scheme.h"

namespace quarl::videos {

// 200, 206, 416 or 500 for a film that was found and opened; 404 with the
// fixed ranged headers and the name's content type otherwise. `films` is
// the films folder (film_folder.h), none while it cannot be resolved; the
// file is read through `files`.
framework::SchemeResponse respond(const std::optional<std::filesystem::path>& films,
                                  files::Files& files, const framework::SchemeRequest& request);

}  // namespace quarl::videos
