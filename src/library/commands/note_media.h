#pragma once
// What the note commands ask of the pictures and films kept beside the
// library, and of the recordings that arrive by sync. Those live in the
// media files subsystem, which fills this in; an application (or a test)
// that registers a NoteMedia as managed state is asked through its own, and
// one that registers none gets built_in_media().

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "library/store/library.h"

namespace quarl::library {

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

  RemoveUnused remove_unused_images;
  RemoveUnused remove_unused_videos;
  Keep put_picture;
  Keep keep_recording;
};

// The media files' own: images::remove_unused and videos::remove_unused
// for a deleted note, images::put_named for a picture from sync and
// recordings::keep for a recording.
NoteMedia built_in_media();

// The NoteMedia registered with `app`, else built_in_media().
const NoteMedia& note_media(const framework::App& app);

}  // namespace quarl::library
