#pragma once
// What the export reports: its progress as "export://progress" while the
// archive is written, and its outcome when it is done. Only ever written,
// every key always.
//
// The namespace is `export_` because `export` is a keyword.

#include <cstdint>
#include <string>
#include <tuple>

#include "json/json.h"

namespace quarl::export_ {

struct ExportProgress {
  std::uint64_t done = 0;   // bytes written so far
  std::uint64_t total = 0;  // bytes to write in all
  std::uint64_t files = 0;  // files written so far
  std::uint64_t of = 0;     // files to write in all

  bool operator==(const ExportProgress&) const = default;
};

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
struct quarl::json::Record<quarl::export_::ExportProgress> {
  using T = quarl::export_::ExportProgress;
  static inline const auto fields = std::tuple{
      field("done", &T::done),
      field("total", &T::total),
      field("files", &T::files),
      field("of", &T::of),
  };
};

template <>
struct quarl::json::Record<quarl::export_::ExportOutcome> {
  using T = quarl::export_::ExportOutcome;
  static inline const auto fields = std::tuple{
      field("name", &T::name),   field("notes", &T::notes),     field("files", &T::files),
      field("bytes", &T::bytes), field("written", &T::written),
  };
};
