#pragma once
// Where a model download's progress goes: the event the calling command
// names, sent to the page as a DownloadProgress.

#include <cstdint>
#include <optional>
#include <string>

#include "process/emit.h"

namespace quarl::model_downloads {

// The event's name and, for a language model, its id (left out of the
// payload when absent).
struct ProgressContext {
  process::Emit emit;  // empty: nothing is sent
  std::string event;
  std::optional<std::string> id;
};

// Emits a DownloadProgress; a failed emit is ignored.
void emit_download_progress(const ProgressContext& context, std::uint64_t received,
                            std::uint64_t total);

}  // namespace quarl::model_downloads
