#include "models/model_downloads/fetch.h"

#include "models/model_downloads/emit_progress.h"

namespace quarl::model_downloads {

std::expected<model_files::ModelStatus, std::string> fetch(const FetchSeams& seams,
                                                           framework::Gate& gate,
                                                           const FetchRequest& request) {
  framework::Gate::Held held = gate.lock();
  auto list =
      model_files::mirrors(seams.manifest.read ? seams.manifest.read() : std::vector<std::string>{},
                           request.first_fixed, request.second_fixed);
  ProgressContext context{seams.emit, request.event, request.id};
  model_files::DownloadOptions options;
  // Exit cuts a back-off short and raises the stop check, so no transfer is
  // left running once the process's static data goes.
  framework::Runtime& runtime = seams.runtime;
  options.sleep = [&runtime](std::chrono::milliseconds d) { return runtime.sleep(d); };
  options.stop = [&runtime] { return runtime.shutting_down(); };
  return model_files::download(
      seams.files, seams.clock, request.folder, request.spec, list,
      [&context](std::uint64_t received, std::uint64_t total) {
        emit_download_progress(context, received, total);
      },
      options);
}

}  // namespace quarl::model_downloads
