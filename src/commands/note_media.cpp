/*
 * Picks the media functions the note commands run with: a set registered as app state wins, and
 * the built-in set over the picture and recording stores stands in when there is none.
 */
#include "commands/note_media.h"

#include "images/store.h"
#include "recordings/keep.h"

namespace quarl::commands {

NoteMedia built_in_media() {
  // One lambda fills both removal slots, so without a registered set those calls do nothing.
  auto removes_nothing = [](const std::filesystem::path&, library::Library&, std::string_view) {};
  auto put_picture = [](const std::filesystem::path& dir, std::string_view name,
                        std::string_view base64) { return images::put_named(dir, name, base64); };
  auto keep_recording = [](const std::filesystem::path& dir, std::string_view id,
                           std::string_view base64) { return recordings::keep(dir, id, base64); };
  return {.remove_unused_images = removes_nothing,
          .remove_unused_videos = removes_nothing,
          .put_picture = put_picture,
          .keep_recording = keep_recording};
}
const NoteMedia& note_media(const framework::App& app) {
  if (const NoteMedia* registered = app.state<NoteMedia>()) return *registered;
  // Built on the first call that finds no registered set and then kept, so the returned reference
  // stays valid.
  static const NoteMedia built_in = built_in_media();
  return built_in;
}

}  // namespace quarl::commands
