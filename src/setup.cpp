#include "setup.h"

#include <array>
#include <memory>

#include "ai_commands/state.h"
#include "capture_commands/state.h"
#include "commands/notes_store.h"
#include "export_commands/state.h"
#include "fsx.h"
#include "library/folder_pick.h"
#include "links/links.h"
#include "ota/state.h"
#include "paths.h"
#include "system_audio/state.h"

namespace quarl::lib {
namespace {

using Done = std::expected<void, std::string>;

template <class T>
Done registered(const framework::App& app) {
  app.manage(std::make_shared<T>());
  return {};
}

// The application-data folder is made first: everything the application
// keeps lives below it. The library itself opens in it once the note
// library's store can hold it; until then the store is registered empty.
Done open_notes_store(const framework::App& app) {
  auto data = paths::data_dir(app.path());
  if (!data) return std::unexpected(data.error());
  if (auto made = fsx::ensure_dir(*data); !made) return made;
  app.manage(std::make_shared<commands::NotesStore>());
  return {};
}

Done install_links(const framework::App& app) {
  links::install(app);
  return {};
}

// The film sweep comes with the media files; there is nothing to sweep
// before then.
Done start_film_sweep(const framework::App&) { return {}; }

constexpr std::array<SetupStep, 10> kSteps{{
    {"NotesStore", open_notes_store},
    {"FolderPick", registered<library::FolderPick>},
    {"CaptureState", registered<capture_commands::CaptureState>},
    {"SystemAudio", registered<system_audio::SystemAudio>},
    {"AiState", registered<ai_commands::AiState>},
    {"OtaState", registered<ota::OtaState>},
    {"Waiting", install_links},
    {"film sweep", start_film_sweep},
    {"ExportState", registered<export_commands::ExportState>},
    {"BackupState", registered<export_commands::BackupState>},
}};

}  // namespace

std::span<const SetupStep> setup_steps() { return kSteps; }

std::expected<void, std::string> setup(const framework::App& app) {
  for (const auto& step : kSteps) {
    if (auto done = step.run(app); !done) return done;
  }
  return {};
}

}  // namespace quarl::lib
