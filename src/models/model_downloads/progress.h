#pragma once
// The payload of the three model download events ("capture://model-progress",
// "capture://refine-model-progress", "ai://model-progress"). Only written.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace quarl::model_downloads {

struct DownloadProgress {
  // The language model's catalogue id; absent, and left out, for the two
  // speech models.
  std::optional<std::string> id;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;  // the file's expected size
};

}  // namespace quarl::model_downloads

namespace quarl::json {

template <>
struct Record<model_downloads::DownloadProgress> {
  using D = model_downloads::DownloadProgress;
  static inline const auto fields = std::tuple{
      field("id", &D::id).omit_when_absent(),
      field("receivedBytes", &D::received_bytes),
      field("totalBytes", &D::total_bytes),
  };
};

}  // namespace quarl::json
