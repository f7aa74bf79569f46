#pragma once
// What the export reports: its progress as "export://progress" while the
// archive is written, and its outcome when it is done. Only ever written,
// every key always.
//
// The namespace is `export_` because `export` is a keyword.

#include <cstdint>
#include <string>
#include <tuple>

#include "archive/progress.h"
#include "json/json.h"

namespace quarl::export_ {

using ExportProgress = archive::Progress;

struct ExportOutcome {
  std::string name{};         // the archive's file name
  std::uint64_t notes = 0;    // notes in the archive
  std::uint64_t files = 0;    // other files in the archive
  std::uint64_t bytes = 0;    // bytes of content
  std::uint64_t written = 0;  // bytes of the archive as written

  bool operator==(const ExportOutcome&) const = default;
};

}  // namespace quarl::export_

template <>
struct quarl::json::Record<quarl::export_::ExportOutcome> {
  using T = quarl::export_::ExportOutcome;
  static inline const auto fields = std::tuple{
      field("name", &T::name),   field("notes", &T::notes),     field("files", &T::files),
      field("bytes", &T::bytes), field("written", &T::written),
  };
};
