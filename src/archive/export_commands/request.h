#pragma once
// The request of `export_save` and `export_fd`: the archive's offered file
// name, what the page records in it, and the page's own files to add at
// its top. Every key is required.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace quarl::export_commands {

struct PageFile {
  std::string name{};  // the file's name in the archive
  std::string text{};  // its whole contents

  bool operator==(const PageFile&) const = default;
};

struct ExportRequest {
  std::string name{};
  std::int32_t offset_minutes = 0;  // the page's offset from UTC, east positive
  std::string page{};               // the page's build
  std::string exported_at{};
  std::vector<PageFile> files{};

  bool operator==(const ExportRequest&) const = default;
};

}  // namespace quarl::export_commands

template <>
struct quarl::json::Record<quarl::export_commands::PageFile> {
  using T = quarl::export_commands::PageFile;
  static constexpr std::string_view name = "PageFile";
  static inline const auto fields = std::tuple{
      required("name", &T::name),
      required("text", &T::text),
  };
};

template <>
struct quarl::json::Record<quarl::export_commands::ExportRequest> {
  using T = quarl::export_commands::ExportRequest;
  static constexpr std::string_view name = "ExportRequest";
  static inline const auto fields = std::tuple{
      required("name", &T::name),   required("offsetMinutes", &T::offset_minutes),
      required("page", &T::page),   required("exportedAt", &T::exported_at),
      required("files", &T::files),
  };
};
