/*
 * Supplies the note commands with their media calls: the set registered in the app's managed state
 * when there is one, otherwise a built-in set whose lambdas only forward to the images, videos and
 * recordings code.
 */
#include "library/commands/note_media.h"

#include "media/images/remove_unused.h"
#include "media/images/store.h"
#include "media/recordings/keep.h"
#include "media/videos/remove_unused.h"

namespace quarl::library {

NoteMedia built_in_media() {
  auto remove_images = [](const std::filesystem::path& dir, library::Library& library,
                          std::string_view body) { images::remove_unused(dir, library, body); };
  auto remove_videos = [](const std::filesystem::path& dir, library::Library& library,
                          std::string_view body) { videos::remove_unused(dir, library, body); };
  auto put_picture = [](const std::filesystem::path& dir, std::string_view name,
                        std::string_view base64) { return images::put_named(dir, name, base64); };
  auto keep_recording = [](const std::filesystem::path& dir, std::string_view id,
                           std::string_view base64) { return recordings::keep(dir, id, base64); };
  return {.remove_unused_images = remove_images,
          .remove_unused_videos = remove_videos,
          .put_picture = put_picture,
          .keep_recording = keep_recording};
}
// The registered set is looked up on each call, so one registered after the first call is still
// found. The built-in set is made once, by the first call that finds nothing registered, and stays
// until the process ends.
const NoteMedia& note_media(const framework::App& app) {
  if (const NoteMedia* registered = app.state<NoteMedia>()) return *registered;
  static const NoteMedia built_in = built_in_media();
  return built_in;
}

}  // namespace quarl::library
