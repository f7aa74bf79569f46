#pragma once
// The update check: a signed, valid manifest found on the update sources in
// order, compared with what the program already has, and, when it is newer
// and runnable, installed as a bundle folder in the ota folder and made the
// active bundle. Only the files that neither the active bundle nor the
// embedded page already hold with the same SHA-256 are downloaded. The
// running page is never touched: the new bundle runs from a later launch.
//
// The manifest search holds no lock. The update gate is held from the
// comparison to the answer, downloads included; the state-file lock only
// for the first read of "state.json" and for making the bundle active.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "clock/clock.h"
#include "files/files.h"
#include "framework/embedded_page.h"
#include "framework/runtime.h"
#include "ota/manifest.h"
#include "ota/package.h"
#include "ota/replies.h"
#include "ota/state.h"
#include "process/paths.h"

namespace quarl::ota {

// The answer of every outcome but "offline": the manifest's build and
// version, a copy of the package description, no error, and the source.
UpdateCheck check_result(std::string_view web, const Manifest& manifest,
                         const std::optional<ApkInfo>& apk, std::string_view source);

// The whole check and install, the command `ota_check`, in `ota_folder`
// over `files`. Fails with one sentence only when the check or the install
// itself broke; "state.json" is then as it was. Every transfer ends at the
// runtime's shutdown, and a failed install leaves no staging folder behind.
// The sources' list is read from `env` on each call. The embedded page's
// build and files are read from `page`'s assets.
std::expected<UpdateCheck, std::string> check_and_install(const framework::EmbeddedPage& page,
                                                          const paths::Resolved& ota_folder,
                                                          files::Files& files, clock::Clock& clock,
                                                          framework::Runtime& runtime,
                                                          const base::Environment& env,
                                                          OtaState& state);

}  // namespace quarl::ota
