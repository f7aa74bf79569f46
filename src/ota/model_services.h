#pragma once
// What the model downloads use of the update code: the model mirrors a
// verified manifest named, the progress events of a download, and the text
// of a failed move into place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "files/files.h"
#include "ota/services.h"

namespace quarl::framework {
class App;
}

namespace quarl::ota {

// The remembered services block of "sources.json" in the ota folder; an
// empty one when the folder cannot be resolved or made, or the file is
// missing or damaged. Takes no lock: the file is only ever replaced whole.
// Never fails.
Services services(const framework::App& app, files::Files& files = files::system());

// Where a download's progress goes: the event's name and, for a language
// model, its id (left out of the payload when absent).
struct ProgressContext {
  const framework::App* app = nullptr;
  std::string event;
  std::optional<std::string> id;
};

// Emits a DownloadProgress; a failed emit is ignored.
void emit_download_progress(const ProgressContext& context, std::uint64_t received,
                            std::uint64_t total);

// Nothing when the move succeeded; otherwise "cannot move {} into place: {}".
std::optional<std::string> into_place_error(const files::Result<void>& moved,
                                            const std::filesystem::path& shown);

}  // namespace quarl::ota
