#pragma once
// Keeping a picked film: the film moves from the picked folder into the
// films folder under a new name, its poster into the pictures folder, or
// neither stays behind and the picked files go.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "media/videos/kept_video.h"

namespace quarl::videos {

// The one sentence every failure of keeping a film answers.
inline constexpr const char* NOT_KEPT = "The video couldn\u2019t be kept.";

struct FilmFolders {
  std::filesystem::path picked;
  std::filesystem::path videos;
  std::filesystem::path images;
};

// Keeps a picked picture in the pictures folder, given the picked folder,
// the pictures folder and the picture's path: its new name there, or why
// not.
using StorePoster = std::function<std::expected<std::string, std::string>(
    const std::filesystem::path& picked, const std::filesystem::path& images,
    const std::filesystem::path& poster)>;

// Moves `from` to `to` by a rename, or, when that fails (another volume,
// for instance), by a copy after which `from` is removed; a failed copy
// leaves nothing at `to`. Answers whether the file reached `to` and lasts
// there: the folders (and a copy's file) are flushed first, and a failed
// flush of `to`'s folder answers false with the file moved all the same.
bool move_or_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                  files::Files& files);

// Stores the poster with `store_poster`, then checks the film (a picked
// regular file whose extension names a kind its first bytes hold for) and
// moves it into the films folder (made with its parents) as a new UUID with
// the lower-cased extension, copying when the rename fails. Any failure
// answers NOT_KEPT after removing the poster it stored and both picked
// files; a file outside the picked folder is never touched. Either way the
// picked folder is swept at the clock's time last.
std::expected<KeptVideo, std::string> save_video(const FilmFolders& folders,
                                                 const std::filesystem::path& film,
                                                 const std::filesystem::path& poster,
                                                 const StorePoster& store_poster,
                                                 clock::Clock& clock, files::Files& files);

}  // namespace quarl::videos
