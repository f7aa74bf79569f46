#pragma once
// The manifest of the page compiled into the executable: its "ota.json",
// which tells which build the embedded page is. It is part of the program,
// so it needs no signature; it is read and checked once per process and
// kept in the update state, as absent when it is missing or fails the
// manifest check.

#include <optional>

#include "framework/assets.h"
#include "ota/manifest.h"
#include "ota/state.h"

namespace quarl::ota {

// A copy of the embedded manifest, or nothing when it is absent. The first
// call reads "/ota.json" from the application's `assets` under the state's
// embedded-manifest lock, so callers that arrive together wait for that one
// reading; later calls only copy what it kept.
std::optional<Manifest> embedded_manifest(const framework::Assets& assets, OtaState& state);

}  // namespace quarl::ota
