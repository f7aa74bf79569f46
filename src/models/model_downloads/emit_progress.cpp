/*
 * Turns a byte count into a compact JSON event; without an emit function nothing is built, and the
 * emit's result is dropped.
 */
#include "models/model_downloads/emit_progress.h"

#include "json/json.h"
#include "models/model_downloads/progress.h"

namespace quarl::model_downloads {

void emit_download_progress(const ProgressContext& context, std::uint64_t received,
                            std::uint64_t total) {
  if (!context.emit) return;
  DownloadProgress p{context.id, received, total};
  (void)context.emit(context.event, json::to_compact(p));
}

}  // namespace quarl::model_downloads
