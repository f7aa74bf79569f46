#include "models/model_downloads/emit_progress.h"

#include "framework/app.h"
#include "json/json.h"
#include "models/model_downloads/progress.h"

namespace quarl::model_downloads {

void emit_download_progress(const ProgressContext& context, std::uint64_t received,
                            std::uint64_t total) {
  if (!context.app) return;
  DownloadProgress p{context.id, received, total};
  (void)context.app->emit(context.event, json::to_compact(p));
}

}  // namespace quarl::model_downloads
