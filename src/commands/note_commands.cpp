#include "commands/note_commands.h"

#include <system_error>
#include <utility>

#include "commands/check_recording.h"
#include "commands/note_media.h"
#include "framework/plugins.h"
#include "fsx.h"
#include "images/valid_name.h"
#include "library/mutations.h"
#include "paths.h"
#include "recording_commands/job_files_lock.h"
#include "recordings/wav_path.h"

namespace quarl::commands {

namespace {

// The frame of a body: the store held for the one library operation, a
// failure turned into its text.
template <class Op>
auto in_library(NotesStore& store, Op&& op) {
  NotesStore::Held library = store.hold();
  auto result = std::forward<Op>(op)(*library);
  using T = typename decltype(result)::value_type;
  if (!result) return Outcome<T>(std::unexpected(result.error().text()));
  return Outcome<T>(std::move(*result));
}

}  // namespace

Outcome<std::vector<Note>> list_notes(NotesStore& store) {
  return in_library(store, [](library::Library& l) { return l.list_notes(); });
}

Outcome<std::optional<Note>> get_note(NotesStore& store, std::string id) {
  return in_library(store, [&](library::Library& l) { return l.get_note(id); });
}

Outcome<std::optional<library::RecentCommand>> latest_command_mutation(NotesStore& store) {
  return in_library(store, [](library::Library& l) { return library::latest_command_undo(l, UNDO_WINDOW_MS); });
}

Outcome<void> library_reveal(const framework::App& app, NotesStore& store) {
  std::filesystem::path folder;
  {
    NotesStore::Held library = store.hold();
    folder = library->vault().root();
  }
  if (folder.empty()) {
    auto own = paths::library_dir(app.path());
    if (!own) return std::unexpected(std::move(own.error()));
    folder = std::move(*own);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fsx::os_error_text(ec.value()));
  auto* opener = app.plugin<framework::Opener>();
  if (opener == nullptr) return std::unexpected(std::string("there is no opener to show the folder with"));
  // The opener hands the path to the system's default handler as one
  // argument; no shell ever sees it.
  return opener->open_path(folder, std::nullopt);
}

Outcome<void> sync_put_file(const framework::App& app, std::string kind, std::string name, std::string base64) {
  const NoteMedia& media = note_media(app);
  // The name becomes a file name: it is checked here, before any path is
  // made of it, whatever the store behind it checks again.
  if (kind == "recording") {
    auto dir = paths::recordings_dir(app.path());
    if (!dir) return std::unexpected(std::string("There is no room to keep recordings."));
    if (!fsx::plain_id(name)) return std::unexpected(std::string("That is not a note id."));
    return media.keep_recording(*dir, name, base64);
  }
  if (kind == "image") {
    auto dir = paths::images_dir(app.path());
    if (!dir) return std::unexpected(std::string("There is no room to keep pictures."));
    if (!images::valid_name(name)) return std::unexpected(std::string("That is not a picture name."));
    return media.put_picture(*dir, name, base64);
  }
  return std::unexpected("Nothing is kept as " + kind + ".");
}

}  // namespace quarl::commands
