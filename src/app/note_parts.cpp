/*
 * Ties the media, recording and speech calls to one files object and hands them to the note
 * commands as two structs of callables. manage_note_parts builds both and registers them as shared
 * states. The recordings and jobs folders for a deleted note are resolved once, at that moment,
 * while the picture, video and recording callables are given their folder on each call.
 */
#include "app/note_parts.h"

#include <memory>
#include <optional>

#include "media/images/remove_unused.h"
#include "media/images/store.h"
#include "media/images/valid_name.h"
#include "media/recordings/keep.h"
#include "media/videos/remove_unused.h"
#include "process/paths.h"
#include "speech/recording_commands/deleted_note.h"

namespace quarl::app {

namespace {

// A folder that could not be resolved becomes nullopt instead of an error, so registering goes on
// without it.
std::optional<std::filesystem::path> folder_if_found(const paths::Resolved& dir) {
  if (!dir) return std::nullopt;
  return *dir;
}

}  // namespace

library::NoteMedia note_media(files::Files& files) {
  // This and the next three callables keep a reference to `files`, not a copy, so that object must
  // outlive the returned struct and whatever is copied from it.
  auto remove_images = [&files](const std::filesystem::path& dir, library::Library& library,
                                std::string_view body) {
    images::remove_unused(dir, library, body, files);
  };
  auto remove_videos = [&files](const std::filesystem::path& dir, library::Library& library,
                                std::string_view body) {
    videos::remove_unused(dir, library, body, files);
  };
  auto put_picture = [&files](const std::filesystem::path& dir, std::string_view name,
                              std::string_view base64) {
    return images::put_named(dir, name, base64, files);
  };
  auto keep_recording = [&files](const std::filesystem::path& dir, std::string_view id,
                                 std::string_view base64) {
    return recordings::keep(dir, id, base64, files);
  };
  return {.remove_unused_images = remove_images,
          .remove_unused_videos = remove_videos,
          .put_picture = put_picture,
          .keep_recording = keep_recording,
          .valid_picture_name = [](std::string_view name) { return images::valid_name(name); }};
}

library::NoteDeleted note_deleted(files::Files& files,
                                  std::optional<std::filesystem::path> recordings_dir,
                                  std::optional<std::filesystem::path> jobs_dir) {
  // The folders are moved into the closure, which owns them from then on; `files` is still only
  // referred to.
  return {.remove_kept = [&files, recordings = std::move(recordings_dir),
                          jobs = std::move(jobs_dir)](std::string_view id) {
    recording_commands::remove_note_files(recordings, jobs, id, files);
  }};
}

void manage_note_parts(const framework::App& app, files::Files& files) {
  app.manage(std::make_shared<library::NoteMedia>(note_media(files)));
  app.manage(std::make_shared<library::NoteDeleted>(
      note_deleted(files, folder_if_found(paths::recordings_dir(app.path())),
                   folder_if_found(paths::jobs_dir(app.path())))));
}

}  // namespace quarl::app
