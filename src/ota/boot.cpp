#include "ota/boot.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "ota/bundle_folder.h"
#include "ota/checks.h"
#include "ota/install.h"

namespace quarl::ota::boot {

namespace {

bool holds(const std::optional<std::string>& field, std::string_view build) {
  return field && *field == build;
}

// Whether the bundle read from the folder of `folder_build` may run. Its
// manifest must name that very build: a copied or renamed folder would
// otherwise be staked under a build the quarantine never matches.
bool runnable(const Manifest& manifest, std::string_view folder_build,
              std::uint64_t embedded_number) {
  if (manifest.build != folder_build || manifest.native > NATIVE_GENERATION) return false;
  const auto number = parse_build_id(manifest.build);
  return number && *number > embedded_number;
}

}  // namespace

std::optional<ChosenBundle> claim(const std::filesystem::path& ota_folder, Stored& state,
                                  const std::optional<Manifest>& embedded, files::Files& files) {
  if (auto taken = std::exchange(state.pending, std::nullopt)) {
    // A count read from a hand-edited file may be at the top already.
    if (state.strikes < std::numeric_limits<std::uint32_t>::max()) ++state.strikes;
    if (state.strikes >= 2 && holds(state.active, *taken)) {
      quarantine(ota_folder, state, *taken, files);
    }
  }
  const std::uint64_t embedded_number = embedded ? parse_build_id(embedded->build).value_or(0) : 0;

  std::optional<ChosenBundle> chosen;
  while (state.active) {
    const std::string active = *state.active;
    // An `active` that is no build id names no folder: it is dropped, and
    // nothing is removed for it.
    if (auto folder = bundle_folder(ota_folder, active)) {
      auto manifest = install::read_bundle_manifest(*folder, files);
      if (manifest && runnable(*manifest, active, embedded_number)) {
        chosen = ChosenBundle{std::move(*manifest), std::move(*folder)};
        break;
      }
      install::remove_bundle(ota_folder, active, files);
    }
    state.active = std::exchange(state.previous, std::nullopt);
    state.strikes = 0;
  }

  if (embedded) install::record_installed(ota_folder, embedded->build, files);
  if (chosen) state.pending = chosen->manifest.build;
  return chosen;
}

void quarantine(const std::filesystem::path& ota_folder, Stored& state, std::string_view build,
                files::Files& files) {
  if (std::ranges::find(state.quarantined, build) == state.quarantined.end()) {
    state.quarantined.emplace_back(build);
  }
  if (holds(state.active, build)) {
    state.active = holds(state.previous, build) ? std::nullopt : state.previous;
    state.previous.reset();
  }
  if (holds(state.previous, build)) state.previous.reset();
  if (holds(state.pending, build)) state.pending.reset();
  state.strikes = 0;
  install::remove_bundle(ota_folder, build, files);
}

void revert(const std::filesystem::path& ota_folder, Stored& state, files::Files& files) {
  std::optional<std::string> taken[] = {std::exchange(state.active, std::nullopt),
                                        std::exchange(state.previous, std::nullopt),
                                        std::exchange(state.pending, std::nullopt)};
  for (const auto& build : taken)
    if (build) install::remove_bundle(ota_folder, *build, files);
  state.strikes = 0;
}

}  // namespace quarl::ota::boot
