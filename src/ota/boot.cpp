#include "ota/boot.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ota/install.h"

namespace quarl::ota::boot {

namespace {

bool holds(const std::optional<std::string>& field, std::string_view build) {
  return field && *field == build;
}

}  // namespace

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
