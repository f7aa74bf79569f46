#include "models/model_downloads/fetch.h"

#include "framework/app.h"
#include "models/model_downloads/emit_progress.h"
#include "models/model_downloads/manifest_mirrors.h"

namespace quarl::model_downloads {

std::expected<model_files::ModelStatus, std::string> fetch(const framework::App& app,
                                                           framework::Gate& gate,
                                                           const FetchRequest& request) {
  framework::Gate::Held held = gate.lock();
  auto list =
      model_files::mirrors(manifest_mirrors(app), request.first_fixed, request.second_fixed);
  ProgressContext context{&app, request.event, request.id};
  model_files::DownloadOptions options;
  // Exit cuts a back-off short and raises the stop check, so no transfer is
  // left running once the process's static data goes.
  framework::Runtime& runtime = app.runtime();
  options.sleep = [&runtime](std::chrono::milliseconds d) { return runtime.sleep(d); };
  options.stop = [&runtime] { return runtime.shutting_down(); };
  return model_files::download(
      request.folder, request.spec, list,
      [&context](std::uint64_t received, std::uint64_t total) {
        emit_download_progress(context, received, total);
      },
      options);
}

}  // namespace quarl::model_downloads
