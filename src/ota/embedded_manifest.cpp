/*
 * Hands out copies of the embedded page's manifest, reading the asset once per OtaState. Under its
 * lock, `state.embedded` goes from NotReadYet to a Manifest or to NoManifest; as both end the
 * reading, a failed one is not tried again.
 */
#include "ota/embedded_manifest.h"

#include <mutex>
#include <variant>

#include "base/mutex.h"
#include "json/json.h"
#include "ota/checks.h"

namespace quarl::ota {

namespace {

EmbeddedManifest read_embedded(const framework::Assets& assets) {
  auto bytes = assets.get("/ota.json");
  if (!bytes) return NoManifest{};
  auto manifest = json::read_text<Manifest>(*bytes);
  if (!manifest || !validate_manifest(*manifest)) return NoManifest{};
  return std::move(*manifest);
}

}  // namespace

std::optional<Manifest> embedded_manifest(const framework::Assets& assets, OtaState& state) {
  base::MutexLock held(state.embedded_lock);
  if (std::holds_alternative<NotReadYet>(state.embedded)) state.embedded = read_embedded(assets);
  if (const auto* manifest = std::get_if<Manifest>(&state.embedded)) return *manifest;
  return std::nullopt;
}

}  // namespace quarl::ota
