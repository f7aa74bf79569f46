#pragma once
// What the note commands ask of the pictures and films kept beside the
// library, and of the recordings that arrive by sync. Those live in the
// media files subsystem; the assembly fills this in from it and registers
// it as managed state.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "library/store/library.h"

namespace quarl::library {

// Every call is given.
struct NoteMedia {
  // Given the folder, the library (under the notes store's mutex, the
  // deleted note's row already gone) and the deleted note's body: removes
  // each picture, or film, the body links that no note's body names any
  // more. Never fails.
  using RemoveUnused = std::function<void(const std::filesystem::path& dir, library::Library&,
                                          std::string_view body)>;
  // Given the folder, the file's name (a checked picture name, or a note id
  // for a recording) and the file as base64 text: keeps it, or answers why
  // not.
  using Keep = std::function<std::expected<void, std::string>(
      const std::filesystem::path& dir, std::string_view name, std::string_view base64)>;
  // Whether a name from outside is a picture's file name in the pictures
  // folder and nothing else; asked before any path is made of it.
  using CheckName = std::function<bool(std::string_view name)>;

  RemoveUnused remove_unused_images;
  RemoveUnused remove_unused_videos;
  Keep put_picture;
  Keep keep_recording;
  CheckName valid_picture_name;
};

}  // namespace quarl::library
