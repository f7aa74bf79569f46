#pragma once
// Which page a launch runs, and falling back when a bundle fails. The claim
// is a wager: the bundle handed out is staked as `pending`, and only a
// report that it started clears the stake, so a stake still standing at the
// next launch counts against it. A build that failed is quarantined, and a
// revert forgets every installed bundle so that the embedded page runs. All
// three change the state in memory and may remove bundle folders; the
// caller writes the state.

#include <filesystem>
#include <optional>
#include <string_view>

#include "files/files.h"
#include "ota/manifest.h"
#include "ota/state_files.h"

namespace quarl::ota::boot {

// The bundle a launch runs: its checked manifest and its folder.
struct ChosenBundle {
  Manifest manifest;
  std::filesystem::path folder;
};

// The launch's wager. A stake left standing is a strike; the second strike
// against the active build quarantines it. Then the active bundle is taken
// when it is usable (its manifest and files check out, the manifest names
// the folder's own build, it needs no newer native generation and it is
// newer than the embedded page); one that is not is removed and `previous`
// tried in its place, without quarantining it. The embedded build is
// recorded as installed, and the chosen bundle staked. Nothing when the
// embedded page is to run.
std::optional<ChosenBundle> claim(const std::filesystem::path& ota_folder, Stored& state,
                                  const std::optional<Manifest>& embedded, files::Files& files);

// Lists `build` as never to run again (once), moves `active` back to
// `previous` when it was that build, clears it from `previous` and
// `pending`, resets the strikes and removes its folder.
void quarantine(const std::filesystem::path& ota_folder, Stored& state, std::string_view build,
                files::Files& files);

// Clears `active`, `previous` and `pending`, removing the folder of each
// that held a build, and resets the strikes; the quarantine list stays.
void revert(const std::filesystem::path& ota_folder, Stored& state, files::Files& files);

}  // namespace quarl::ota::boot
