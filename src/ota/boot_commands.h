#pragma once
// The five update commands the page calls around a launch, each answered on
// the thread that handled the call: the claim of which page to run, the
// page's reports that it started or failed, the revert to the embedded page
// and the status. The four that change "state.json" hold the state-file
// lock from reading it to writing it; the status reads without it. Each
// works in `ota_folder`, made when missing; a folder that cannot be had
// answers as the command says.

#include <expected>
#include <optional>
#include <string>

#include "base/settings.h"
#include "files/files.h"
#include "framework/embedded_page.h"
#include "ota/replies.h"
#include "ota/state.h"
#include "process/paths.h"

namespace quarl::ota {

// The bundle the page's loader is to run, served from the `ota` scheme's
// origin, or null for the embedded page. Never fails: a folder or state
// that cannot be had gives null, and a state that cannot be written is
// still answered. A bundle is served from `page`'s origin; the embedded
// page's build is read from its assets.
ClaimReply ota_claim_boot(const framework::EmbeddedPage& page, const paths::Resolved& ota_folder,
                          files::Files& files, OtaState& state);

// The page that mounted: `build` for a bundle, null for the embedded page.
// Clears the stake (and the strikes when it is the staked build); another
// build changes and writes nothing.
std::expected<void, std::string> ota_boot_ok(const paths::Resolved& ota_folder, files::Files& files,
                                             OtaState& state, std::optional<std::string> build);

// The loader gave up on `build` in this launch: it is quarantined and the
// `ota` scheme serves nothing more until the next claim. "bad build id"
// when `build` is no build id; `reason` is not used.
std::expected<void, std::string> ota_boot_failed(const paths::Resolved& ota_folder,
                                                 files::Files& files, OtaState& state,
                                                 std::string build, std::string reason);

// Forgets every installed bundle; the quarantine list stays. The bundle
// already claimed is still served.
std::expected<void, std::string> ota_revert(const paths::Resolved& ota_folder, files::Files& files,
                                            OtaState& state);

// What runs and what is known. Never fails: what cannot be read is null or
// empty. The sources' list is read from `env` on each call; the embedded
// page's build and version from `page`'s assets.
UpdateStatus ota_status(const framework::EmbeddedPage& page, const paths::Resolved& ota_folder,
                        files::Files& files, const base::Environment& env, OtaState& state);

}  // namespace quarl::ota
