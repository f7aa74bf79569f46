/*
 * Gathers what an update transfer needs in a fixed order: the client, then the folder on disk,
 * then the sources. The first failure ends the work with its sentence, so the folder is made only
 * once a client exists.
 */
#include "ota/transfers.h"

#include <utility>

#include "files/ops.h"
#include "files/json_file.h"
#include "ota/fetch.h"
#include "ota/sources.h"
#include "ota/state_files.h"
#include "process/paths.h"

namespace quarl::ota {

std::expected<Transfers, std::string> prepare_transfers(const paths::Resolved& ota_folder,
                                                        files::Files& files, clock::Clock& clock,
                                                        framework::Runtime& runtime,
                                                        const base::Environment& env,
                                                        const OtaState& state) {
  auto client = fetch::update_client(clock, {.extra_root_pem = state.trust.extra_root_pem});
  if (!client) return std::unexpected(std::move(client.error()));
  if (!ota_folder) return std::unexpected(ota_folder.error());
  const std::filesystem::path& folder = *ota_folder;
  if (auto made = files::make_dirs(files, folder); !made) {
    return std::unexpected("cannot create " + folder.string() + ": " + made.error().text);
  }
  // A damaged file leaves `known` empty and fails nothing; the compiled-in list still stands.
  const Known known = files::read_own_json_or(files, folder / "sources.json", Known{});
  auto bases = sources::sources_to_try(known, sources::compiled_list(env));
  // The lambda asks the runtime at each call, so an exit that begins in mid-transfer is seen.
  return Transfers{std::move(*client), folder, [&runtime] { return runtime.shutting_down(); },
                   std::move(bases)};
}

}  // namespace quarl::ota
