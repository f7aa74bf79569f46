#pragma once
// Falling back at launch: a build that failed is quarantined, and a revert
// forgets every installed bundle so that the embedded page runs. Both change
// the state in memory and remove bundle folders; the caller writes the state.

#include <filesystem>
#include <string_view>

#include "files/files.h"
#include "ota/state_files.h"

namespace quarl::ota::boot {

// Lists `build` as never to run again (once), moves `active` back to
// `previous` when it was that build, clears it from `previous` and
// `pending`, resets the strikes and removes its folder.
void quarantine(const std::filesystem::path& ota_folder, Stored& state, std::string_view build,
                files::Files& files = files::system());

// Clears `active`, `previous` and `pending`, removing the folder of each
// that held a build, and resets the strikes; the quarantine list stays.
void revert(const std::filesystem::path& ota_folder, Stored& state,
            files::Files& files = files::system());

}  // namespace quarl::ota::boot
