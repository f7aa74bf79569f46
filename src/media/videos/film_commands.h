#pragma once
// The two commands of picked films and files: keeping a picked film with
// its poster, and dropping a picked file the page no longer needs. Both
// sweep the picked folder afterwards.

#include <expected>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "media/videos/kept_video.h"
#include "process/paths.h"

namespace quarl::videos {

// Keeps the picked film at `path` and its picked poster at `poster` under
// new names, or answers "The video couldn’t be kept." for every failure,
// an unresolved folder included (and then nothing is swept).
std::expected<videos::KeptVideo, std::string> save_video(files::Files& files, clock::Clock& clock,
                                                         const paths::Resolved& picked,
                                                         const paths::Resolved& films,
                                                         const paths::Resolved& pictures,
                                                         std::string path, std::string poster);

// Removes the picked file at `path` (a path that is not there is already
// removed), then sweeps the picked folder at the clock's time. Fails with
// the folder resolver's sentence, "That is not a picked file." or the
// removal's error.
std::expected<void, std::string> discard_picked(files::Files& files, clock::Clock& clock,
                                                const paths::Resolved& picked, std::string path);

}  // namespace quarl::videos
