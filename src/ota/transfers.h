#pragma once
// What an update check and a package download both start from: the update
// client, the ota folder made, the stop check of exit and the sources to
// try.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "clock/clock.h"
#include "files/files.h"
#include "framework/runtime.h"
#include "http/client.h"
#include "ota/state.h"
#include "process/paths.h"

namespace quarl::ota {

struct Transfers {
  http::Client client;  // trusts the state's extra root too
  std::filesystem::path ota_folder;
  // True once the application is exiting, so no transfer goes on writing
  // into the ota or updates folder after the exit event.
  http::StopCheck stop;
  std::vector<std::string> bases;  // remembered first, then the compiled-in list
};

// `ota_folder` is made; the client keeps its time-outs against `clock` and
// the stop check asks `runtime`, both of which outlive the transfers; the
// compiled-in list is read from `env`. Failures: "cannot start an HTTP
// client: <reason>", the ota folder's own sentence, or "cannot create
// <folder>: <cause>".
std::expected<Transfers, std::string> prepare_transfers(const paths::Resolved& ota_folder,
                                                        files::Files& files, clock::Clock& clock,
                                                        framework::Runtime& runtime,
                                                        const base::Environment& env,
                                                        const OtaState& state);

}  // namespace quarl::ota
