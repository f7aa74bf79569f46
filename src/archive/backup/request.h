#pragma once
// The request of `backup_run`: which drive (by its id, or by a tree address
// on a platform that grants drives that way), and what the page sets: the
// time of the backup, kept in the marker, and the read-me's contents.

#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace quarl::backup {

struct BackupRequest {
  std::optional<std::string> drive{};  // the id of a Drive
  std::optional<std::string> tree{};
  std::string backed_up_at{};
  std::string readme{};

  bool operator==(const BackupRequest&) const = default;
};

}  // namespace quarl::backup

template <>
struct quarl::json::Record<quarl::backup::BackupRequest> {
  using T = quarl::backup::BackupRequest;
  static constexpr std::string_view name = "BackupRequest";
  static inline const auto fields = std::tuple{
      defaulted("drive", &T::drive),
      defaulted("tree", &T::tree),
      required("backedUpAt", &T::backed_up_at),
      required("readme", &T::readme),
  };
};
