#include "commands/note_media.h"

#include "commands/texts.h"
#include "recordings/keep.h"

namespace quarl::commands {

NoteMedia built_in_media() {
  auto keeps_nothing = [](const std::filesystem::path&, std::string_view,
                          std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(not_available_text("sync_put_file"));
  };
  auto keep_recording = [](const std::filesystem::path& dir, std::string_view id,
                           std::string_view base64) { return recordings::keep(dir, id, base64); };
  auto removes_nothing = [](const std::filesystem::path&, library::Library&, std::string_view) {};
  return {.remove_unused_images = removes_nothing,
          .remove_unused_videos = removes_nothing,
          .put_picture = keeps_nothing,
          .keep_recording = keep_recording};
}

const NoteMedia& note_media(const framework::App& app) {
  if (const NoteMedia* registered = app.state<NoteMedia>()) return *registered;
  static const NoteMedia built_in = built_in_media();
  return built_in;
}

}  // namespace quarl::commands
