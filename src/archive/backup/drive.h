#pragma once
// A removable drive as `backup_drives` lists it, with the last backup its
// marker records. Only ever written; what the system cannot tell is null,
// never a missing key.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "archive/backup/manifest.h"
#include "json/json.h"

namespace quarl::backup {

struct LastBackup {
  std::string backed_up_at{};
  std::uint64_t notes = 0;

  bool operator==(const LastBackup&) const = default;
};

// A marker tells of a last backup only when it says when that was.
inline std::optional<LastBackup> last_backup_of(const Manifest& marker) {
  if (marker.backed_up_at.empty()) return std::nullopt;
  return LastBackup{marker.backed_up_at, marker.notes};
}

struct Drive {
  std::string id{};                      // the drive's root path
  std::string name{};                    // the name shown for the drive
  std::optional<std::uint64_t> free{};   // free bytes
  std::optional<std::uint64_t> total{};  // the drive's size in bytes
  std::optional<LastBackup> last{};

  bool operator==(const Drive&) const = default;
};

}  // namespace quarl::backup

template <>
struct quarl::json::Record<quarl::backup::LastBackup> {
  using T = quarl::backup::LastBackup;
  static inline const auto fields = std::tuple{
      field("backedUpAt", &T::backed_up_at),
      field("notes", &T::notes),
  };
};

template <>
struct quarl::json::Record<quarl::backup::Drive> {
  using T = quarl::backup::Drive;
  static inline const auto fields = std::tuple{
      field("id", &T::id),       field("name", &T::name), field("free", &T::free),
      field("total", &T::total), field("last", &T::last),
  };
};
